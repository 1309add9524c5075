// The Windows hand-off, run on any system against recording stand-ins for clip and powershell.

#include "clipboard/windows_hand_off.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clipboard/notification_text.h"
#include "clipboard/toast_script.h"
#include "test_support.h"

namespace tovrel {
namespace {

using testing::environmentSetting;
using testing::filesEndingIn;
using testing::loggedMessages;
using testing::scratchDirectory;
using testing::standIns;
using namespace std::string_literals;

// UTF-16LE of an ASCII text.
std::string wide(std::string_view ascii) {
  std::string out;
  for (char c : ascii) {
    out += c;
    // A zero high byte is right for ASCII only: A becomes 41 00. Expected values for other
    // characters are therefore spelled out as bytes.
    out += '\0';
  }
  return out;
}

// U+FEFF in little-endian order, which marks what follows as UTF-16LE.
const std::string bom = "\xFF\xFE";

struct clipInputCase {
  const char* name;
  std::string text;
  // Raw bytes, not text. A literal with a zero byte in it carries the s suffix, because the
  // conversion from a character pointer would stop at that byte.
  std::string expected;
};

// A line feed gains a carriage return only if none stands before it, so CR CR LF stays as it is.
// Beyond the basic plane, F0 9F 98 80 is U+1F600; less 0x10000 that leaves 0xF600, whose upper ten
// bits 0x3D and lower ten bits 0x200 give D83D and DE00, stored as 3D D8 00 DE. In the malformed
// rows each bad byte becomes its own U+FFFD, stored as FD FF: two for the truncated E4 B8, three
// for the encoded surrogate.
TEST(clipboardClipInput, isUtf16leAfterAByteOrderMarkWithCarriageReturns) {
  const std::vector<clipInputCase> cases = {
      {"plain link", "A", bom + wide("A")},
      {"line feeds become CR LF", "A\nB", bom + wide("A\r\nB")},
      {"empty lines between links stay", "A\n\nB", bom + wide("A\r\n\r\nB")},
      {"CR LF in a value stays CR LF", "A\r\nB\nC", bom + wide("A\r\nB\r\nC")},
      {"lone CR stays", "A\rB\r\r\nC", bom + wide("A\rB\r\r\nC")},
      {"shell characters unchanged", "a&b|c<d>e^f\"g'", bom + wide("a&b|c<d>e^f\"g'")},
      {"two-byte sequence", "\xC3\xA9", bom + "\xE9\x00"s},
      {"chinese", "链接", bom + "\xFE\x94\xA5\x63"},
      {"beyond the basic plane as a surrogate pair", "\xF0\x9F\x98\x80", bom + "\x3D\xD8\x00\xDE"s},
      {"stray continuation byte",
       "a\x80"
       "b",
       bom + wide("a") + "\xFD\xFF" + wide("b")},
      {"truncated sequence at the end", "a\xE4\xB8", bom + wide("a") + "\xFD\xFF\xFD\xFF"},
      {"overlong form", "\xC0\xAF", bom + "\xFD\xFF\xFD\xFF"},
      {"encoded surrogate", "\xED\xA0\x80", bom + "\xFD\xFF\xFD\xFF\xFD\xFF"},
  };
  for (const clipInputCase& c : cases) {
    EXPECT_EQ(clipInput(c.text), c.expected) << c.name;
  }
}

/// A hand-off run with stand-ins first and only on the search path and a fresh TMPDIR.
struct windowsRun {
  standIns programs;
  scratchDirectory tmp;
  // Must be declared after tmp: members are initialized in order of declaration, and this one
  // takes the path of the directory.
  environmentSetting tmpdir{"TMPDIR", tmp.path()};
  std::vector<std::string> messages;

  void handOff(const std::string& text) {
    messages = loggedMessages([&] { windowsHandOff(text); });
  }
  // Sees only the directory of this run, so it tells nothing once a test points TMPDIR elsewhere.
  bool scriptLeft() const { return !filesEndingIn(tmp.path(), ".ps1").empty(); }
};

TEST(clipboardWindowsHandOff, copiesTheLinesAndShowsTheToastFromATemporaryScript) {
  windowsRun run;
  run.programs.add("clip");
  // The 5 counts arguments from one, so it names arguments[4] below, the script path after -File.
  run.programs.add("powershell", 0, 5);

  run.handOff("A\nB");

  EXPECT_EQ(run.programs.input("clip"), bom + wide("A\r\nB"));
  EXPECT_EQ(run.programs.argumentList("clip"), std::vector<std::string>{});
  const std::vector<std::string> arguments = run.programs.argumentList("powershell");
  // Five items up to the script path, then title and body; the indexing below relies on this
  // count.
  ASSERT_EQ(arguments.size(), 7u);
  EXPECT_EQ(arguments[0], "-NoProfile");
  EXPECT_EQ(arguments[1], "-ExecutionPolicy");
  EXPECT_EQ(arguments[2], "Unrestricted");
  EXPECT_EQ(arguments[3], "-File");
  // Only the directory can be compared, since the file gets a new name on each run.
  EXPECT_EQ(std::filesystem::path(arguments[4]).parent_path(), run.tmp.path());
  EXPECT_EQ(arguments[5], notificationTitle);
  EXPECT_EQ(arguments[6], notificationBody);
  // The stand-in copied the file named by its fifth argument while it existed.
  EXPECT_EQ(run.programs.copiedFile("powershell"), std::string(toastScript));
  EXPECT_EQ(run.programs.input("powershell"), "");
  // The copy compared above shows that the script existed while powershell ran, so by now the
  // hand-off has deleted it.
  EXPECT_FALSE(run.scriptLeft());
  EXPECT_TRUE(run.messages.empty());
}

// Follows the conversion through to the program's standard input: the two Chinese characters
// arrive as 94FE and 63A5, the last one as a surrogate pair, each low byte first.
TEST(clipboardWindowsHandOff, nonAsciiLinksReachClipWithoutLoss) {
  windowsRun run;
  run.programs.add("clip");
  run.programs.add("powershell");
  run.handOff("http://h/链接.png\nhttp://h/\xF0\x9F\x98\x80.png");
  EXPECT_EQ(run.programs.input("clip"), bom + wide("http://h/") + "\xFE\x94\xA5\x63" +
                                            wide(".png\r\nhttp://h/") + "\x3D\xD8\x00\xDE"s +
                                            wide(".png"));
}

TEST(clipboardWindowsHandOff, emptyTextRunsNothingAndMakesNoFile) {
  windowsRun run;
  run.programs.add("clip");
  run.programs.add("powershell");
  run.handOff("");
  EXPECT_FALSE(run.programs.ran("clip"));
  EXPECT_FALSE(run.programs.ran("powershell"));
  // Stricter than scriptLeft(), which looks at names ending in .ps1 only.
  EXPECT_TRUE(std::filesystem::is_empty(run.tmp.path()));
  EXPECT_TRUE(run.messages.empty());
}

// A toast would announce a copy that did not succeed, so the exit status of clip decides whether
// the hand-off goes on.
TEST(clipboardWindowsHandOff, failingClipStopsBeforeTheNotification) {
  windowsRun run;
  run.programs.add("clip", 3);
  run.programs.add("powershell");
  run.handOff("A");
  EXPECT_FALSE(run.programs.ran("powershell"));
  EXPECT_TRUE(std::filesystem::is_empty(run.tmp.path()));
  ASSERT_EQ(run.messages.size(), 1u);
  EXPECT_NE(run.messages[0].find("exit status 3"), std::string::npos) << run.messages[0];
}

TEST(clipboardWindowsHandOff, missingClipIsReportedWithTheRunnersText) {
  windowsRun run;
  // Installed on purpose: it could have been started, so its silence is due to the missing clip.
  run.programs.add("powershell");
  run.handOff("A");
  EXPECT_FALSE(run.programs.ran("powershell"));
  ASSERT_EQ(run.messages.size(), 1u);
  EXPECT_NE(run.messages[0].find("exec: \"clip\": executable file not found"), std::string::npos)
      << run.messages[0];
}

struct powershellFailureCase {
  const char* name;
  bool installed;
  int exitStatus;
  std::string expectedText;
};

// In both rows the copy is already done and must stand; the failed toast costs one log line, and
// the script must be gone however powershell failed.
TEST(clipboardWindowsHandOff, failingPowershellKeepsTheCopyAndStillDeletesTheScript) {
  const std::vector<powershellFailureCase> cases = {
      {"not on the search path", false, 0, "exec: \"powershell\": executable file not found"},
      {"non-zero exit status", true, 5, "exit status 5"},
  };
  for (const powershellFailureCase& c : cases) {
    windowsRun run;
    run.programs.add("clip");
    if (c.installed) run.programs.add("powershell", c.exitStatus);
    run.handOff("A");
    EXPECT_EQ(run.programs.input("clip"), bom + wide("A")) << c.name;
    EXPECT_FALSE(run.scriptLeft()) << c.name;
    ASSERT_EQ(run.messages.size(), 1u) << c.name;
    EXPECT_NE(run.messages[0].find(c.expectedText), std::string::npos)
        << c.name << ": " << run.messages[0];
  }
}

TEST(clipboardWindowsHandOff, unwritableTemporaryDirectorySkipsTheToastButKeepsTheCopy) {
  windowsRun run;
  run.programs.add("clip");
  run.programs.add("powershell");
  // Replaces the TMPDIR set by run with a directory that is never created. With no script file
  // there is nothing to pass after -File, so powershell must not start although it is installed.
  const environmentSetting nowhere("TMPDIR", run.tmp / "missing");
  run.handOff("A");
  EXPECT_TRUE(run.programs.ran("clip"));
  EXPECT_FALSE(run.programs.ran("powershell"));
  ASSERT_EQ(run.messages.size(), 1u);
  EXPECT_NE(run.messages[0].find("create notification script"), std::string::npos);
}

}  // namespace
}  // namespace tovrel
