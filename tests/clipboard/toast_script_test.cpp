// The embedded notification script and the temporary file it is written to.

#include "clipboard/toast_script.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <string>

#include "clipboard/toast_file.h"
#include "test_support.h"

namespace tovrel {
namespace {

using testing::environmentSetting;
using testing::filesEndingIn;
using testing::loggedMessages;
using testing::readWholeFile;
using testing::scratchDirectory;

// Guards the script embedded in the program and the temporary copy genTmpPS1 makes of it. The
// first tests compare toastScript with the script source on disk and inspect its bytes and key
// parts without running it. The others point TMPDIR at a place of their own, call genTmpPS1, and
// examine the file it leaves or the diagnostic it logs; an empty path means that no script was
// made. The path here is derived from __FILE__, so the source tree must be reachable when the test
// runs.
const std::string scriptOnDisk =
    (std::filesystem::path(__FILE__).parent_path() / "../../src/clipboard/toast.ps1").string();

TEST(clipboardToastScript, isTheScriptFileByteForByte) {
  const std::string onDisk = readWholeFile(scriptOnDisk);
  // Stops here when nothing was read, so the path is reported instead of a difference over the
  // whole script.
  ASSERT_FALSE(onDisk.empty()) << "cannot read " << scriptOnDisk;
  EXPECT_EQ(std::string(toastScript), onDisk);
}

// Text limited to ASCII reads the same in every ASCII-compatible code page, so the script needs no
// byte-order mark. Tabs and carriage returns fail the check too.
TEST(clipboardToastScript, isPlainAsciiWithLineFeedsAndOpensAndClosesWithALineBreak) {
  // Two characters at least, so that the opening and the closing line feed are not the same one.
  ASSERT_GE(toastScript.size(), 2u);
  EXPECT_EQ(toastScript.front(), '\n');
  EXPECT_EQ(toastScript.back(), '\n');
  for (std::size_t i = 0; i < toastScript.size(); ++i) {
    // Plain char may be signed: a byte such as 0xE9 would then be printed as -23.
    const auto byte = static_cast<unsigned char>(toastScript[i]);
    EXPECT_TRUE(byte == '\n' || (byte >= 0x20 && byte < 0x7F))
        << "byte " << int(byte) << " at " << i;
  }
}

TEST(clipboardToastScript, takesTitleAndSubtitleAndShowsAToastText02) {
  // The texts themselves come in as arguments; the script names only the Windows interfaces.
  for (const char* part : {"param(", "$Title", "$SubTitle", "ContentType = WindowsRuntime",
                           "Windows.UI.Notifications.ToastNotificationManager",
                           "Windows.Data.Xml.Dom.XmlDocument", "template=\"ToastText02\"",
                           "<text id=\"1\">", "<text id=\"2\">", "CreateToastNotifier($APP_ID)"}) {
    EXPECT_NE(toastScript.find(part), std::string_view::npos) << part;
  }
  // Only the shape of the identifier is fixed, quoted lowercase hex in groups of 8-4-4-4-12, not
  // its digits.
  EXPECT_TRUE(std::regex_search(
      std::string(toastScript),
      std::regex("\\$APP_ID = '[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}'")));
}

TEST(clipboardGenTmpPS1, writesTheScriptToANineDigitNameOnlyTheUserMayRead) {
  const scratchDirectory tmp;
  const environmentSetting tmpdir("TMPDIR", tmp.path());

  const std::string path = genTmpPS1();

  ASSERT_FALSE(path.empty());
  EXPECT_EQ(std::filesystem::path(path).parent_path(), tmp.path());
  EXPECT_TRUE(std::regex_match(std::filesystem::path(path).filename().string(),
                               std::regex("[0-9]{9}\\.ps1")))
      << path;
  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  // The mask drops the file type bits of st_mode; 0600 leaves reading and writing to the owner and
  // nothing to group or others.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_EQ(readWholeFile(path), std::string(toastScript));  // no byte-order mark either
}

TEST(clipboardGenTmpPS1, makesANewFileEachTime) {
  const scratchDirectory tmp;
  const environmentSetting tmpdir("TMPDIR", tmp.path());
  const std::string first = genTmpPS1();
  const std::string second = genTmpPS1();
  EXPECT_NE(first, second);
  // Different names alone would not show that the first file is still there after the second call.
  EXPECT_EQ(filesEndingIn(tmp.path(), ".ps1").size(), 2u);
}

TEST(clipboardGenTmpPS1, unusableTemporaryDirectoryGivesNothingAndADiagnostic) {
  // A regular file stands in for the directory: creating inside it fails even for root. A line
  // feed or an escape sequence in its name is shown escaped, on the one diagnostic line.
  const struct {
    std::string name;
    // The doubled backslash makes this the visible characters \n, where the name itself has one
    // real line feed.
    std::string shown;
  } cases[] = {
      {"plain-file", "plain-file"},
      {"plain\nfile\x1b[0m", "plain\\nfile\\x1b[0m"},
  };
  for (const auto& c : cases) {
    const scratchDirectory tmp;
    const std::string notADirectory = tmp / c.name;
    std::ofstream(notADirectory) << "x";
    const environmentSetting tmpdir("TMPDIR", notADirectory);

    std::string path;
    const std::vector<std::string> messages = loggedMessages([&] { path = genTmpPS1(); });

    EXPECT_EQ(path, "");
    ASSERT_EQ(messages.size(), 1u) << c.shown;
    EXPECT_NE(messages[0].find("create notification script"), std::string::npos) << messages[0];
    EXPECT_NE(messages[0].find(tmp / c.shown), std::string::npos) << messages[0];
  }
}

}  // namespace
}  // namespace tovrel
