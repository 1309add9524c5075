// Which arguments become uploads, and the line that says why another one did not.
#include "upload/run/file_selection.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "test_support.h"

namespace tovrel {
namespace {

using testing::scratchDirectory;

TEST(uploadFileSelection, keepsExistingFilesInOrderAndSaysWhyOthersAreSkipped) {
  scratchDirectory scratch;
  std::ofstream(scratch / "a.png") << "a";
  std::ofstream(scratch / "b.png") << "b";
  std::filesystem::create_directory(scratch / "dir");
  std::filesystem::create_symlink(scratch / "a.png", scratch / "link.png");
  std::filesystem::create_symlink(scratch / "gone.png", scratch / "dangling.png");
  std::filesystem::create_symlink(scratch / "loop2.png", scratch / "loop1.png");
  std::filesystem::create_symlink(scratch / "loop1.png", scratch / "loop2.png");

  const fileSelection selection = selectFiles(
      {scratch / "b.png", scratch / "missing.png", scratch / "dir", scratch / "a.png",
       scratch / "b.png", scratch / "link.png", scratch / "dangling.png",
       scratch.path() + "/dir/../a.png", scratch / "loop1.png", scratch / "a.png/inside.png"});
  const std::vector<std::string> accepted = {scratch / "b.png", scratch / "a.png",
                                             scratch / "b.png", scratch / "link.png",
                                             scratch / "a.png"};
  EXPECT_EQ(selection.accepted, accepted);
  const std::vector<std::string> skipped = {
      "skipping \"" + (scratch / "missing.png") + "\": no such file",
      "skipping \"" + (scratch / "dir") + "\": is a directory",
      "skipping \"" + (scratch / "dangling.png") + "\": no such file",
      // There may be a file: why its status could not be read says what to look at.
      "skipping \"" + (scratch / "loop1.png") + "\": too many levels of symbolic links",
      "skipping \"" + (scratch / "a.png/inside.png") + "\": no such file",
  };
  EXPECT_EQ(selection.skipped, skipped);
}

TEST(uploadFileSelection, relativeArgumentsBecomeAbsolute) {
  scratchDirectory scratch;
  std::ofstream(scratch / "c.png") << "c";
  // The current directory belongs to the whole process, so it is put back before the checks;
  // otherwise later tests would run from the scratch directory.
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(scratch.path());
  // "-c" is treated as a file name here, not as an option.
  const fileSelection selection = selectFiles({"c.png", "./c.png", "-c", "md"});
  std::filesystem::current_path(previous);
  EXPECT_EQ(selection.accepted, (std::vector<std::string>{scratch / "c.png", scratch / "c.png"}));
  // The message quotes the argument as it was given, not the absolute path made from it.
  EXPECT_EQ(selection.skipped, (std::vector<std::string>{R"(skipping "-c": no such file)",
                                                         R"(skipping "md": no such file)"}));
}

// A skipped address shows no password; a file name with an "@" is shown whole.
TEST(uploadFileSelection, skippedArgumentsShowNoPassword) {
  scratchDirectory scratch;
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(scratch.path());
  const fileSelection selection = selectFiles(
      {"ftp://u:secret@host/a.png", "https://u:secret@img.example/my pic.png", "me@home.png"});
  std::filesystem::current_path(previous);
  EXPECT_EQ(selection.skipped,
            (std::vector<std::string>{R"(skipping "ftp://u@host/a.png": no such file)",
                                      R"(skipping "https://img.example/my pic.png": no such file)",
                                      R"(skipping "me@home.png": no such file)"}));
}

TEST(uploadFileSelection, addressesThatNameNoFileAreFetchedAndFilesOfTheirNameWin) {
  scratchDirectory scratch;
  std::filesystem::create_directories(scratch / "https:/host/dir");
  std::ofstream(scratch / "https:/host/local.png") << "l";
  // An address whose reading as a path cannot be looked at is still fetched.
  std::filesystem::create_symlink("http:", scratch / "http:");
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(scratch.path());
  const fileSelection selection =
      selectFiles({"https://host/a.png", "https://host/local.png", "http://other/b.png",
                   "https://host/dir", "ftp://host/c.png", "https://host/a.png"});
  std::filesystem::current_path(previous);
  EXPECT_EQ(selection.accepted,
            (std::vector<std::string>{"https://host/a.png", scratch / "https:/host/local.png",
                                      "http://other/b.png", "https://host/a.png"}));
  EXPECT_EQ(selection.online, (std::vector<std::string>{"https://host/a.png", "http://other/b.png",
                                                        "https://host/a.png"}));
  EXPECT_EQ(selection.skipped,
            (std::vector<std::string>{R"(skipping "https://host/dir": is a directory)",
                                      R"(skipping "ftp://host/c.png": no such file)"}));
}

}  // namespace
}  // namespace tovrel
