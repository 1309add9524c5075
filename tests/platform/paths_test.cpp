// Path arithmetic and file status.
#include "platform/paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/files.h"
#include "test_support.h"

namespace tovrel::platform {
namespace {

/// Runs a test inside <scratch>/here and goes back to the old current directory afterwards.
class platformAbsolutePath : public ::testing::Test {
 protected:
  // Remembers the current directory before leaving it, because TearDown needs an absolute way
  // back: ".." would not do once a test has removed "here".
  void SetUp() override {
    char current[PATH_MAX];
    ASSERT_NE(::getcwd(current, sizeof current), nullptr);
    saved_ = current;
    std::filesystem::create_directory(scratch_ / "here");
    ASSERT_EQ(::chdir((scratch_ / "here").c_str()), 0);
  }
  // gtest calls this before the fixture's members are destroyed, so the process has already left
  // the scratch directory when scratch_ goes.
  void TearDown() override { ASSERT_EQ(::chdir(saved_.c_str()), 0); }

  testing::scratchDirectory scratch_;
  std::string saved_;
};

TEST_F(platformAbsolutePath, cleansLexically) {
  const std::string here = scratch_ / "here";
  // The rules show in the rows: "/a/b/../../.." drops b, then a, and the third ".." has nothing
  // left to drop, so the result is "/". Only a whole element "." or ".." is special, so "..b" and
  // ".c" stay as names. An empty path means the current directory.
  const struct {
    std::string path;
    std::string expected;
  } cases[] = {
      {"/", "/"},
      {"/a/b", "/a/b"},
      {"/a/./b/", "/a/b"},
      {"//a///b//", "/a/b"},
      {"/a/b/../c", "/a/c"},
      {"/a/b/../../..", "/"},
      {"/../../x", "/x"},
      {"/a/..b/.c", "/a/..b/.c"},
      {"file.png", here + "/file.png"},
      {"./sub/../file.png", here + "/file.png"},
      {"../other/./x", scratch_.path() + "/other/x"},
      {".", here},
      {"", here},
      {"sub/", here + "/sub"},
      {"名前 with blanks.png", here + "/名前 with blanks.png"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(absolutePath(c.path).value, c.expected) << "path \"" << c.path << "\"";
  }
}

TEST_F(platformAbsolutePath, doesNotResolveLinksOrNeedTheFileToExist) {
  // Following the link would turn "root-link/.." into "/". The purely textual rule removes
  // "root-link" again and ends in "here", so the two behaviours give different answers.
  std::filesystem::create_directory_symlink("/", scratch_ / "here/root-link");
  EXPECT_EQ(absolutePath("root-link/..").value, scratch_ / "here");
  EXPECT_EQ(absolutePath("missing/file").value, scratch_ / "here/missing/file");
}

TEST_F(platformAbsolutePath, failsWhenTheCurrentDirectoryIsGone) {
  // The process stays in the removed directory, which makes getcwd fail. Only relative paths need
  // the current directory, so the absolute path further down must still work.
  ASSERT_EQ(::rmdir((scratch_ / "here").c_str()), 0);
  const result<std::string> relative = absolutePath("file.png");
  EXPECT_FALSE(relative);
  EXPECT_EQ(relative.value, "");
  EXPECT_EQ(relative.error, "getcwd: no such file or directory");
  const result<std::string> absolute = absolutePath("/already/absolute");
  EXPECT_TRUE(absolute) << absolute.error;
  EXPECT_EQ(absolute.value, "/already/absolute");
}

TEST(platformPaths, baseNameIsTheLastElement) {
  // Trailing separators are ignored, so "a//b//" gives "b". A path of nothing but separators gives
  // "/", and an empty one gives "." rather than an empty name.
  const struct {
    std::string path;
    std::string expected;
  } cases[] = {
      {"a/b", "b"},       {"a/b/", "b"}, {"a//b//", "b"}, {"/a", "a"}, {"b", "b"},
      {"/", "/"},         {"///", "/"},  {"", "."},       {".", "."},  {"/x/.hidden", ".hidden"},
      {"a b/c d", "c d"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(baseName(c.path), c.expected) << "path \"" << c.path << "\"";
  }
}

TEST(platformPaths, joinPathAddsOneSeparator) {
  const struct {
    // An empty directory adds no separator: "" and "x" must give the relative "x", as "/x" would
    // point into the root.
    std::string directory;
    std::string name;
    std::string expected;
  } cases[] = {
      {"/tmp", "x.ps1", "/tmp/x.ps1"},
      {"/tmp/", "x.ps1", "/tmp/x.ps1"},
      {"/", "x", "/x"},
      {"rel", "x", "rel/x"},
      {"", "x", "x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(joinPath(c.directory, c.name), c.expected) << c.directory << " + " << c.name;
  }
}

TEST(platformPaths, statusFollowsLinks) {
  testing::scratchDirectory scratch;
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file, so its five bytes are on disk before statusOf looks.
  std::ofstream(scratch / "file") << "12345";
  std::ofstream(scratch / "empty");
  std::filesystem::create_directory(scratch / "dir");
  std::filesystem::create_symlink(scratch / "file", scratch / "file-link");
  std::filesystem::create_directory_symlink(scratch / "dir", scratch / "dir-link");
  // "missing" is never created. A status that follows links must therefore report "dangling" as
  // not existing, although the link itself is there.
  std::filesystem::create_symlink(scratch / "missing", scratch / "dangling");

  // In "file/below" a regular file stands where a directory is needed. That lookup fails
  // differently from a missing name, yet must also come out as not existing.
  const struct {
    std::string name;
    bool exists;
    bool isDirectory;
    std::uint64_t size;
  } cases[] = {
      {"file", true, false, 5},      {"empty", true, false, 0},       {"dir", true, true, 0},
      {"file-link", true, false, 5}, {"dir-link", true, true, 0},     {"dangling", false, false, 0},
      {"missing", false, false, 0},  {"file/below", false, false, 0},
  };
  for (const auto& c : cases) {
    const pathStatus status = statusOf(scratch / c.name);
    EXPECT_EQ(status.exists, c.exists) << c.name;
    EXPECT_EQ(status.isDirectory, c.isDirectory) << c.name;
    // The size reported for a directory depends on the file system, so the 0 in the directory rows
    // is a filler and is not compared.
    if (!c.isDirectory) {
      EXPECT_EQ(status.size, c.size) << c.name;
    }
  }
}

}  // namespace
}  // namespace tovrel::platform
