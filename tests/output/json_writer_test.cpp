// The JSON text of the result list, byte for byte.

#include "output/json_writer.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tovrel {
namespace {

struct escapeCase {
  const char* name;
  std::string text;
  std::string json;
};

TEST(outputJsonString, escapesEachCharacterClass) {
  const std::vector<escapeCase> cases = {
      {"plain", "abc", R"("abc")"},
      {"empty", "", R"("")"},
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"line feed, return, tab", "\n\r\t", R"("\n\r\t")"},
      {"other controls", std::string("\x00\x01\x08\x0c\x1f", 5),
       R"("\u0000\u0001\u0008\u000c\u001f")"},
      {"DEL unchanged", "\x7f", "\"\x7f\""},
      {"html characters", "<a href=x&y>", R"("\u003ca href=x\u0026y\u003e")"},
      {"slash and apostrophe unchanged", "a/b'c", R"("a/b'c")"},
      {"line and paragraph separators",
       "a\xE2\x80\xA8"
       "b\xE2\x80\xA9",
       R"("a\u2028b\u2029")"},
      {"multi-byte unchanged", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
      {"largest code point", "\xF4\x8F\xBF\xBF", "\"\xF4\x8F\xBF\xBF\""},
      {"lone continuation byte",
       "a\x80"
       "b",
       R"("a\ufffdb")"},
      {"truncated two-byte at end", "a\xC3", R"("a\ufffd")"},
      {"truncated three-byte",
       "\xE2\x82"
       "x",
       R"("\ufffd\ufffdx")"},
      {"truncated four-byte at end", "\xF0\x9F\x98", R"("\ufffd\ufffd\ufffd")"},
      {"overlong two-byte NUL", "\xC0\x80", R"("\ufffd\ufffd")"},
      {"overlong three-byte", "\xE0\x80\xAF", R"("\ufffd\ufffd\ufffd")"},
      {"overlong four-byte", "\xF0\x8F\xBF\xBF", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"surrogate", "\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"invalid lead bytes", "\xF5\xFF", R"("\ufffd\ufffd")"},
      {"invalid byte before html character", "\xC3<", R"("\ufffd\u003c")"},
  };
  for (const escapeCase& c : cases) {
    // Starting from text that is already there shows that the function appends and does not
    // overwrite.
    std::string out = "prefix";
    appendJsonString(out, c.text);
    EXPECT_EQ(out, "prefix" + c.json) << c.name;
  }
}

// Leaves Tpl unset so that a caller can choose between null, an empty object and a filled one.
apiResult sampleRecord() {
  apiResult record;
  record.Code = 0;
  record.Msg = "success";
  record.Filename = "a.png";
  record.Sender = "lumvo/1";
  record.API = "1.6.0";
  record.Src = "http://h/a.png?x=1&y=2";
  return record;
}

struct resultsCase {
  const char* name;
  std::vector<apiResult> results;
  std::string json;
};

TEST(outputResultsJson, writesRecordsInKeyOrder) {
  apiResult withEmptyTpl = sampleRecord();
  // A present but empty map is written as {}, while an unset Tpl is written as null.
  withEmptyTpl.Tpl.emplace();

  apiResult withTpl = sampleRecord();
  // Byte order puts capitals first, so rST (0x72) is expected after URL (0x55).
  withTpl.Tpl = std::map<std::string, std::string>{
      {"URL", "u"}, {"Markdown", "![a](u)"}, {"HTML", "<img src=\"u\">"}, {"rST", ".. image:: u"}};

  apiResult failed;
  failed.Code = -42;
  failed.Msg = "bad\ntoken";

  const std::string sampleHead =
      R"({"code":0,"msg":"success","filename":"a.png","sender":"lumvo/1","api":"1.6.0",)"
      R"("src":"http://h/a.png?x=1\u0026y=2","tpl":)";

  const std::vector<resultsCase> cases = {
      {"empty list", {}, "[]"},
      {"tpl null", {sampleRecord()}, "[" + sampleHead + "null}]"},
      {"tpl empty object", {withEmptyTpl}, "[" + sampleHead + "{}}]"},
      {"tpl keys in byte order",
       {withTpl},
       "[" + sampleHead +
           R"j({"HTML":"\u003cimg src=\"u\"\u003e","Markdown":"![a](u)","URL":"u",)j"
           R"("rST":".. image:: u"}}])"},
      {"negative code and empty record",
       {failed, apiResult{}},
       R"([{"code":-42,"msg":"bad\ntoken","filename":"","sender":"","api":"","src":"","tpl":null},)"
       R"({"code":0,"msg":"","filename":"","sender":"","api":"","src":"","tpl":null}])"},
  };
  for (const resultsCase& c : cases) {
    EXPECT_EQ(resultsJson(c.results), c.json) << c.name;
  }
}

// INT64_MAX has no exact double, so a detour through floating point would change its digits.
TEST(outputResultsJson, extremeCodesAreDecimal) {
  apiResult low;
  low.Code = INT64_MIN;
  apiResult high;
  high.Code = INT64_MAX;
  const nlohmann::json parsed = nlohmann::json::parse(resultsJson({low, high}));
  EXPECT_EQ(parsed[0]["code"].get<std::int64_t>(), INT64_MIN);
  EXPECT_EQ(parsed[1]["code"].get<std::int64_t>(), INT64_MAX);
}

// Any valid UTF-8 text, however it is escaped, must read back as the same text.
TEST(outputResultsJson, validTextRoundTripsThroughAJsonReader) {
  std::string everyAscii;
  for (int c = 0; c < 0x80; ++c) everyAscii += static_cast<char>(c);
  // The second text holds the lowest and highest code points of the two-, three- and four-byte
  // forms, U+0080 to U+10FFFF. The third holds U+2028 and U+2029, then U+D7FF and U+E000, the
  // neighbours of the surrogate range.
  const std::vector<std::string> texts = {
      everyAscii,
      "\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
      "\xE2\x80\xA8\xE2\x80\xA9\xED\x9F\xBF\xEE\x80\x80",
      "<script>alert('&')</script>",
  };
  for (const std::string& text : texts) {
    apiResult record;
    record.Msg = text;
    record.Src = text;
    // The text is a key as well as a value, so keys must be escaped too, and the second entry must
    // survive beside it.
    record.Tpl = std::map<std::string, std::string>{{text, text}, {"b", "c"}};
    const nlohmann::json parsed = nlohmann::json::parse(resultsJson({record}));
    ASSERT_TRUE(parsed.is_array());
    const nlohmann::json& object = parsed.at(0);
    EXPECT_EQ(object.at("msg").get<std::string>(), text);
    EXPECT_EQ(object.at("src").get<std::string>(), text);
    EXPECT_EQ(object.at("tpl").at(text).get<std::string>(), text);
    EXPECT_EQ(object.at("tpl").size(), 2u);
  }
}

}  // namespace
}  // namespace tovrel
