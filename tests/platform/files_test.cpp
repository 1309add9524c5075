// Reading files, creating temporary files exclusively, deleting them, and finding the
// temporary directory.
#include "platform/files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/descriptors.h"
#include "platform/temp_files.h"
#include "test_support.h"

namespace tovrel::platform {
namespace {

std::string contentsOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string readAll(const readableFile& file, std::uint64_t offset, std::size_t size) {
  std::string buffer(size, '\0');
  const std::int64_t got = file.readAt(offset, buffer.data(), buffer.size());
  if (got < 0) return "<failed>";
  buffer.resize(std::size_t(got));
  return buffer;
}

TEST(platformReadableFile, readsAtOffsets) {
  testing::scratchDirectory scratch;
  std::ofstream(scratch / "image.png", std::ios::binary) << std::string("0123456789\0tail", 15);
  readableFile file;
  std::string error;
  ASSERT_TRUE(file.open(scratch / "image.png", error)) << error;
  ASSERT_TRUE(file.isOpen());

  const struct {
    std::uint64_t offset;
    std::size_t size;
    std::string expected;
  } cases[] = {
      {0, 4, "0123"},    {8, 4, std::string("89\0t", 4)},
      {11, 100, "tail"}, {15, 10, ""},
      {1000, 10, ""},    {2, 0, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(readAll(file, c.offset, c.size), c.expected) << c.offset << "+" << c.size;
  }
}

TEST(platformReadableFile, openFailureNamesCallPathAndReason) {
  testing::scratchDirectory scratch;
  readableFile file;
  std::string error;
  EXPECT_FALSE(file.open(scratch / "missing.png", error));
  EXPECT_FALSE(file.isOpen());
  EXPECT_EQ(error, "open " + (scratch / "missing.png") + ": no such file or directory");
  EXPECT_EQ(file.readAt(0, error.data(), 1), -1);
}

std::string readToEnd(const readableFile& file) {
  std::string all;
  char buffer[7];
  while (true) {
    const std::int64_t got = file.readNext(buffer, sizeof buffer);
    if (got < 0) return "<failed>";
    if (got == 0) return all;
    all.append(buffer, std::size_t(got));
  }
}

// Pipes and devices open like files and read from start to end; a named pipe waits for its
// writer, so a writer that comes late is not taken for an empty pipe.
TEST(platformReadableFile, readsPipesAndDevicesToTheirEnd) {
  testing::scratchDirectory scratch;
  const std::string fifo = scratch / "pipe.png";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&fifo] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::ofstream(fifo, std::ios::binary) << "piped bytes, more than one read";
  });
  std::ofstream(scratch / "plain.png", std::ios::binary) << "on disk";
  const struct {
    std::string path;
    bool regular;
    std::string expected;
  } cases[] = {
      {fifo, false, "piped bytes, more than one read"},
      {"/dev/null", false, ""},
      {scratch / "plain.png", true, "on disk"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(statusOf(c.path).isRegular, c.regular) << c.path;
    readableFile file;
    std::string error;
    ASSERT_TRUE(file.open(c.path, error)) << error;
    EXPECT_EQ(readToEnd(file), c.expected) << c.path;
    file.close();
    EXPECT_FALSE(file.isOpen());
  }
  writer.join();
}

TEST(platformReadableFile, tellsWhenNoDescriptorIsLeft) {
  testing::scratchDirectory scratch;
  std::ofstream(scratch / "a.png") << "a";
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  std::vector<readableFile> held;
  rlimit small = saved;
  small.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &small), 0);
  readableFile file;
  std::string error;
  while (file.open(scratch / "a.png", error)) held.push_back(std::move(file));
  const bool shortage = file.outOfDescriptors();
  const bool probedOut = isOutOfDescriptors();
  held.clear();
  EXPECT_FALSE(isOutOfDescriptors());
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_TRUE(shortage) << error;
  EXPECT_TRUE(probedOut);
  EXPECT_EQ(error, "open " + (scratch / "a.png") + ": too many open files");
  EXPECT_TRUE(file.open(scratch / "a.png", error));
  EXPECT_FALSE(file.outOfDescriptors());
}

TEST(platformDescriptors, limitAndShortage) {
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  EXPECT_EQ(openDescriptorLimit(), std::size_t(limit.rlim_cur));
  EXPECT_TRUE(isDescriptorShortage(EMFILE));
  EXPECT_TRUE(isDescriptorShortage(ENFILE));
  EXPECT_FALSE(isDescriptorShortage(ECONNREFUSED));
  EXPECT_FALSE(isDescriptorShortage(0));
}

// The scratch file keeps what is appended, in order, and leaves no name behind in the
// temporary directory, even while it is open.
TEST(platformScratchFile, keepsAppendedBytesWithoutAName) {
  testing::scratchDirectory scratch;
  const testing::environmentSetting tmpdir("TMPDIR", scratch.path());
  scratchFile file;
  std::string error;
  ASSERT_TRUE(file.create(error)) << error;
  ASSERT_TRUE(file.isOpen());
  const std::string first("first\0", 6);
  ASSERT_TRUE(file.append(first.data(), first.size(), error)) << error;
  ASSERT_TRUE(file.append("second", 6, error)) << error;
  EXPECT_TRUE(std::filesystem::is_empty(scratch.path()));
  std::string buffer(32, '\0');
  ASSERT_EQ(file.readAt(0, buffer.data(), buffer.size()), 12);
  EXPECT_EQ(buffer.substr(0, 12), first + "second");
  ASSERT_EQ(file.readAt(9, buffer.data(), buffer.size()), 3);
  EXPECT_EQ(buffer.substr(0, 3), "ond");
  EXPECT_EQ(file.readAt(12, buffer.data(), buffer.size()), 0);
}

TEST(platformScratchFile, failureNamesTheDirectory) {
  testing::scratchDirectory scratch;
  const testing::environmentSetting tmpdir("TMPDIR", scratch / "missing");
  scratchFile file;
  std::string error;
  EXPECT_FALSE(file.create(error));
  EXPECT_FALSE(file.isOpen());
  EXPECT_EQ(error, "create " + (scratch / "missing/tovrel-XXXXXX") + ": no such file or directory");
}

TEST(platformReadableFile, movesOwnership) {
  testing::scratchDirectory scratch;
  std::ofstream(scratch / "a") << "first";
  std::ofstream(scratch / "b") << "second";
  std::string error;
  readableFile a;
  ASSERT_TRUE(a.open(scratch / "a", error));

  readableFile moved(std::move(a));
  EXPECT_FALSE(a.isOpen());  // NOLINT(bugprone-use-after-move): the moved-from state is the point
  EXPECT_EQ(readAll(moved, 0, 16), "first");

  readableFile b;
  ASSERT_TRUE(b.open(scratch / "b", error));
  b = std::move(moved);
  EXPECT_EQ(readAll(b, 0, 16), "first");

  // Reopening replaces the file.
  ASSERT_TRUE(b.open(scratch / "b", error));
  EXPECT_EQ(readAll(b, 0, 16), "second");
}

TEST(platformExclusiveFile, createsPrivateFileWithContents) {
  testing::scratchDirectory scratch;
  const mode_t oldMask = ::umask(0);  // the mode must not depend on a lenient umask
  std::string error;
  const std::string contents("\nscript\n\0end\n", 13);
  const createOutcome outcome = createExclusiveFile(scratch / "123456789.ps1", contents, error);
  ::umask(oldMask);
  ASSERT_EQ(outcome, createOutcome::created) << error;
  struct stat status {};
  ASSERT_EQ(::stat((scratch / "123456789.ps1").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600U);
  EXPECT_EQ(contentsOf(scratch / "123456789.ps1"), contents);
}

TEST(platformExclusiveFile, neverOpensAnExistingFile) {
  testing::scratchDirectory scratch;
  std::string error;
  ASSERT_EQ(createExclusiveFile(scratch / "taken", "first", error), createOutcome::created);
  EXPECT_EQ(createExclusiveFile(scratch / "taken", "second", error), createOutcome::alreadyExists);
  EXPECT_EQ(contentsOf(scratch / "taken"), "first");

  // Nor a link that points somewhere else.
  std::filesystem::create_symlink(scratch / "target", scratch / "link");
  EXPECT_EQ(createExclusiveFile(scratch / "link", "x", error), createOutcome::alreadyExists);
  EXPECT_FALSE(statusOf(scratch / "target").exists);
}

TEST(platformExclusiveFile, failureCarriesThePathAndReason) {
  testing::scratchDirectory scratch;
  std::string error;
  const std::string path = scratch / "no-such-dir/x.ps1";
  EXPECT_EQ(createExclusiveFile(path, "x", error), createOutcome::failed);
  EXPECT_EQ(error, "open " + path + ": no such file or directory");
}

TEST(platformExclusiveFile, fileThatCannotBeWrittenWhollyIsRemoved) {
  testing::scratchDirectory scratch;
  // A file size limit makes the disk "full" after 10 bytes; the signal it raises is ignored so
  // that write returns EFBIG instead.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 10;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string error;
  const std::string path = scratch / "big.ps1";
  const createOutcome outcome = createExclusiveFile(path, std::string(100, 'x'), error);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, oldHandler);

  EXPECT_EQ(outcome, createOutcome::failed);
  EXPECT_EQ(error, "write " + path + ": file too large");
  EXPECT_FALSE(statusOf(path).exists);
}

TEST(platformRemoveFile, removesOrSaysWhy) {
  testing::scratchDirectory scratch;
  std::ofstream(scratch / "x.ps1") << "x";
  std::string error;
  EXPECT_TRUE(removeFile(scratch / "x.ps1", error)) << error;
  EXPECT_FALSE(statusOf(scratch / "x.ps1").exists);
  EXPECT_FALSE(removeFile(scratch / "x.ps1", error));
  EXPECT_EQ(error, "remove " + (scratch / "x.ps1") + ": no such file or directory");
}

TEST(platformTemporaryDirectory, followsTmpdir) {
  const struct {
    std::optional<std::string> tmpdir;
    std::string expected;
  } cases[] = {
      {std::nullopt, "/tmp"},
      {"", "/tmp"},
      {"/var/tmp/mine", "/var/tmp/mine"},
  };
  for (const auto& c : cases) {
    const testing::environmentSetting tmpdir("TMPDIR", c.tmpdir);
    EXPECT_EQ(temporaryDirectory(), c.expected) << c.tmpdir.value_or("<unset>");
  }
}

TEST(platformFilePredicates, reportStatusOfFilesDirectoriesAndMissingPaths) {
  testing::scratchDirectory scratch;
  std::ofstream(scratch / "f") << "12345";
  pathStatus status;
  EXPECT_TRUE(isExists(scratch / "f", status));
  EXPECT_EQ(status.size, 5u);
  EXPECT_TRUE(isFile(scratch / "f"));
  EXPECT_TRUE(isExists(scratch.path(), status));
  EXPECT_TRUE(status.isDirectory);
  EXPECT_FALSE(isFile(scratch.path()));
  EXPECT_FALSE(isExists(scratch / "none", status));
  EXPECT_FALSE(isFile(scratch / "none"));
}

}  // namespace
}  // namespace tovrel::platform
