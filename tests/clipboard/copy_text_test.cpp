// The copy text: link forms of each record and their joining, as one table of cases.

#include "clipboard/copy_text.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace tovrel {
namespace {

// Checks the clipboard text in two stages: buildLinkForms turns each record into its link forms,
// and getCopyContent joins the form of the requested kind with line feeds. Two small builders
// supply records with and without success. The table drives both stages in one call and compares
// the final text, while the last test looks at the entries between them.
apiResult stored(const std::string& src,
                 std::optional<std::map<std::string, std::string>> tpl = std::nullopt) {
  apiResult record;
  record.Src = src;
  record.Tpl = std::move(tpl);
  return record;
}

// The defaults fail on both counts, a non-zero code and no src. Passing arguments lets a row break
// just one of them, as refused(0, "") and refused(500, "A") do.
apiResult refused(std::int64_t code = 403, const std::string& src = "") {
  apiResult record;
  record.Code = code;
  record.Src = src;
  record.Msg = "refused";
  return record;
}

struct copyCase {
  const char* name;
  std::vector<apiResult> results;
  // Handed to getCopyContent as it is; a kind that no entry holds, such as html, leaves every slot
  // empty.
  std::string kind;
  std::string expected;
};

// Each record keeps one slot, and line feeds at the end are dropped: A, refused, B gives A, an
// empty line, B, whereas A, refused gives just A. A non-empty template entry of the requested kind
// wins; otherwise the md and rst forms are built from the template's URL, or from Src if that is
// missing or empty. With Src S and URL U, md is ![](U). Control characters become percent-encoded
// UTF-8 bytes, so U+009B turns into %C2%9B, while printable Chinese text stays as it is.
const std::vector<copyCase> copyCases = {
    {"two records as markdown", {stored("A"), stored("B")}, "md", "![](A)\n![](B)"},
    {"two records as url", {stored("A"), stored("B")}, "url", "A\nB"},
    {"two records as rst", {stored("A"), stored("B")}, "rst", ".. image:: A\n.. image:: B"},
    {"unsuccessful record between two keeps an empty line",
     {stored("A"), refused(), stored("B")},
     "url",
     "A\n\nB"},
    {"unsuccessful record last leaves no trailing line feed", {stored("A"), refused()}, "url", "A"},
    {"unsuccessful record first leaves a leading line feed",
     {refused(), stored("A")},
     "md",
     "\n![](A)"},
    {"no successful record gives the empty text", {refused(), refused()}, "md", ""},
    {"no records at all", {}, "url", ""},
    {"code 0 without src is unsuccessful", {refused(0, ""), stored("B")}, "url", "\nB"},
    {"src with a non-zero code is unsuccessful", {refused(500, "A"), stored("B")}, "url", "\nB"},
    {"tpl url feeds the markdown fallback",
     {stored("S", {{{"URL", "U"}, {"rST", "R"}}})},
     "md",
     "![](U)"},
    {"tpl rst is taken as it is", {stored("S", {{{"URL", "U"}, {"rST", "R"}}})}, "rst", "R"},
    {"tpl url feeds the rst fallback", {stored("S", {{{"URL", "U"}}})}, "rst", ".. image:: U"},
    {"tpl markdown is taken as it is", {stored("S", {{{"Markdown", "M"}}})}, "md", "M"},
    {"empty tpl url falls back to src", {stored("S", {{{"URL", ""}}})}, "md", "![](S)"},
    {"empty tpl markdown falls back", {stored("S", {{{"Markdown", ""}}})}, "md", "![](S)"},
    {"empty tpl map uses every fallback",
     {stored("S", std::map<std::string, std::string>{})},
     "rst",
     ".. image:: S"},
    {"tpl keys match with their letter case only",
     {stored("S", {{{"url", "u"}, {"Rst", "r"}, {"markdown", "m"}}})},
     "md",
     "![](S)"},
    {"tpl url with other case is ignored", {stored("S", {{{"url", "u"}}})}, "url", "S"},
    // A link the server made with control characters in it would break the copy text's one
    // link per line, and the Markdown or reStructuredText line it is pasted into.
    {"line feeds inside a link are percent-encoded",
     {stored("S", {{{"URL", "U\n\n"}}}), stored("S", {{{"Markdown", "M\nN"}}})},
     "url",
     "U%0A%0A\nS"},
    {"line feed of a template is percent-encoded",
     {stored("S", {{{"Markdown", "M\r\nN"}}})},
     "md",
     "M%0D%0AN"},
    {"terminal sequences in the address are percent-encoded in every kind",
     {stored("http://h/\x1b]0;t\a\x1b[2J\xc2\x9b.png"), stored("B")},
     "md",
     "![](http://h/%1B]0;t%07%1B[2J%C2%9B.png)\n![](B)"},
    {"fallback of a template address with a line break",
     {stored("S", {{{"URL", "http://h/a\nb"}}})},
     "rst",
     ".. image:: http://h/a%0Ab"},
    {"unknown kind gives only line feeds, then nothing", {stored("A"), stored("B")}, "html", ""},
    {"characters special to shells arrive unchanged",
     {stored("http://h/a&b|c<d>e^f\"g'h.png"), stored("http://h/链接.png")},
     "url",
     "http://h/a&b|c<d>e^f\"g'h.png\nhttp://h/链接.png"},
};

TEST(clipboardCopyText, joinsTheChosenLinkOfEveryRecord) {
  for (const copyCase& c : copyCases) {
    // EXPECT rather than ASSERT, so one failing row does not hide the rows after it.
    EXPECT_EQ(getCopyContent(buildLinkForms(c.results), c.kind), c.expected) << c.name;
  }
}

// The refused record must hold index 1 with an empty entry; leaving it out would lose the empty
// line between its neighbours in the joined text.
TEST(clipboardCopyText, unsuccessfulRecordGetsAnEmptyEntryInItsSlot) {
  const std::vector<linkForms> entries = buildLinkForms({stored("A"), refused(), stored("B")});
  // Has to stop the test on a mismatch, since the entries are indexed below.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_TRUE(entries[1].empty());
  // Without a template all three forms derive from Src, and comparing the whole map also rules out
  // additional keys.
  EXPECT_EQ(entries[0], (linkForms{{"url", "A"}, {"md", "![](A)"}, {"rst", ".. image:: A"}}));
  EXPECT_EQ(entries[2].at("url"), "B");
}

}  // namespace
}  // namespace tovrel
