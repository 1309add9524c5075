// Reading files, creating temporary files exclusively, deleting them, and finding the
// temporary directory.
#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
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
  const result<std::size_t> got = file.readAt(offset, buffer.data(), buffer.size());
  if (!got) return "<failed>";
  buffer.resize(got.value);
  return buffer;
}

TEST(platformReadableFile, readsAtOffsets) {
  testing::scratchDirectory scratch;
  std::ofstream(scratch / "image.png", std::ios::binary) << std::string("0123456789\0tail", 15);
  readableFile file;
  const status opened = file.open(scratch / "image.png");
  ASSERT_TRUE(opened) << opened.error;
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
  const status opened = file.open(scratch / "missing.png");
  EXPECT_FALSE(opened);
  EXPECT_FALSE(file.isOpen());
  EXPECT_EQ(opened.error, "open " + (scratch / "missing.png") + ": no such file or directory");
  // Reading a file that is not open fails with a reason, whichever way it reads.
  char byte = 0;
  const result<std::size_t> atOffset = file.readAt(0, &byte, 1);
  EXPECT_FALSE(atOffset);
  EXPECT_EQ(atOffset.error, "read: bad file descriptor");
  const result<std::size_t> next = file.readNext(&byte, 1);
  EXPECT_FALSE(next);
  EXPECT_EQ(next.error, "read: bad file descriptor");
}

// Opened again as the plain file it was, a name reads as before, or fails at once when it now
// names something else: a named pipe with no writer must not hold the open.
TEST(platformReadableFile, reopensOnlyAPlainFile) {
  testing::scratchDirectory scratch;
  std::ofstream(scratch / "image.png", std::ios::binary) << "0123456789";
  ASSERT_EQ(mkfifo((scratch / "pipe.png").c_str(), 0600), 0);
  std::filesystem::create_directory(scratch / "folder.png");
  const struct {
    const char* name;
    const char* error;  // empty: opens
  } cases[] = {
      {"image.png", ""},
      {"pipe.png", "not a plain file"},
      {"/dev/null", "not a plain file"},
      {"folder.png", "not a plain file"},
      {"missing.png", "no such file or directory"},
  };
  for (const auto& c : cases) {
    const std::string path = c.name[0] == '/' ? std::string(c.name) : scratch / c.name;
    readableFile file;
    const status opened = file.reopenPlain(path);
    if (*c.error == '\0') {
      ASSERT_TRUE(opened) << opened.error;
      EXPECT_EQ(readAll(file, 2, 3), "234");
    } else {
      EXPECT_EQ(opened.error, "open " + path + ": " + c.error);
      EXPECT_FALSE(file.isOpen()) << c.name;
    }
  }
}

std::string readToEnd(const readableFile& file) {
  std::string all;
  char buffer[7];
  while (true) {
    const result<std::size_t> got = file.readNext(buffer, sizeof buffer);
    if (!got) return "<failed>";
    if (got.value == 0) return all;
    all.append(buffer, got.value);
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
    const status opened = file.open(c.path);
    ASSERT_TRUE(opened) << opened.error;
    EXPECT_EQ(readToEnd(file), c.expected) << c.path;
    file.close();
    EXPECT_FALSE(file.isOpen());
  }
  writer.join();
}

// A writer may come in with the reader's open, write a short image and be gone before the
// reader reads: the reader still gets every byte and does not wait for another writer. Here the
// writer connects the moment a reader appears, the tightest order there is, for many rounds.
TEST(platformReadableFile, readsANamedPipeWhoseWriterCameAndWentAtOnce) {
  testing::scratchDirectory scratch;
  const std::string fifo = scratch / "pipe.png";
  const std::string image = "a short image";
  for (int round = 0; round < 5000; ++round) {
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::atomic<bool> readerFailed{false};
    std::thread writer([&fifo, &image, &readerFailed] {
      int pipe = -1;
      // Without a reader a writer's open that does not wait fails with ENXIO.
      while ((pipe = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 &&
             (errno == ENXIO || errno == EINTR) && !readerFailed) {
      }
      if (pipe < 0) return;
      EXPECT_EQ(::write(pipe, image.data(), image.size()), ssize_t(image.size()));
      ::close(pipe);
    });
    readableFile file;
    const status opened = file.open(fifo);
    readerFailed = !opened;
    EXPECT_TRUE(opened) << opened.error;
    EXPECT_EQ(opened ? readToEnd(file) : "", image) << "round " << round;
    writer.join();
    std::filesystem::remove(fifo);
    if (::testing::Test::HasFailure()) break;
  }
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
  status opened;
  while ((opened = file.open(scratch / "a.png"))) held.push_back(std::move(file));
  const bool shortage = file.outOfDescriptors();
  const openedSocket refused = openSocket(AF_INET, SOCK_STREAM, 0);
  held.clear();
  const openedSocket socketAgain = openSocket(AF_INET, SOCK_STREAM, 0);
  if (socketAgain.opened) ::close(int(socketAgain.handle));
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_TRUE(shortage) << opened.error;
  EXPECT_FALSE(refused.opened);
  EXPECT_TRUE(refused.outOfDescriptors) << "a socket refused for want of descriptors says so";
  EXPECT_TRUE(socketAgain.opened);
  EXPECT_FALSE(socketAgain.outOfDescriptors);
  EXPECT_EQ(opened.error, "open " + (scratch / "a.png") + ": too many open files");
  EXPECT_TRUE(file.open(scratch / "a.png"));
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
  const status created = file.create();
  ASSERT_TRUE(created) << created.error;
  ASSERT_TRUE(file.isOpen());
  const std::string first("first\0", 6);
  for (const std::string& piece : {first, std::string("second")}) {
    const status appended = file.append(piece.data(), piece.size());
    ASSERT_TRUE(appended) << appended.error;
  }
  EXPECT_TRUE(std::filesystem::is_empty(scratch.path()));
  std::string buffer(32, '\0');
  const auto countAt = [&](std::uint64_t offset) {
    const result<std::size_t> got = file.readAt(offset, buffer.data(), buffer.size());
    EXPECT_TRUE(got) << got.error;
    return got.value;
  };
  ASSERT_EQ(countAt(0), 12U);
  EXPECT_EQ(buffer.substr(0, 12), first + "second");
  ASSERT_EQ(countAt(9), 3U);
  EXPECT_EQ(buffer.substr(0, 3), "ond");
  EXPECT_EQ(countAt(12), 0U);
}

TEST(platformScratchFile, failureNamesTheDirectory) {
  testing::scratchDirectory scratch;
  const testing::environmentSetting tmpdir("TMPDIR", scratch / "missing");
  scratchFile file;
  const status created = file.create();
  EXPECT_FALSE(created);
  EXPECT_FALSE(file.isOpen());
  EXPECT_EQ(created.error,
            "create " + (scratch / "missing/tovrel-XXXXXX") + ": no such file or directory");
}

TEST(platformReadableFile, movesOwnership) {
  testing::scratchDirectory scratch;
  std::ofstream(scratch / "a") << "first";
  std::ofstream(scratch / "b") << "second";
  readableFile a;
  ASSERT_TRUE(a.open(scratch / "a"));

  readableFile moved(std::move(a));
  EXPECT_FALSE(a.isOpen());  // NOLINT(bugprone-use-after-move): the moved-from state is the point
  EXPECT_EQ(readAll(moved, 0, 16), "first");

  readableFile b;
  ASSERT_TRUE(b.open(scratch / "b"));
  b = std::move(moved);
  EXPECT_EQ(readAll(b, 0, 16), "first");

  // Reopening replaces the file.
  ASSERT_TRUE(b.open(scratch / "b"));
  EXPECT_EQ(readAll(b, 0, 16), "second");
}

TEST(platformExclusiveFile, createsPrivateFileWithContents) {
  testing::scratchDirectory scratch;
  const mode_t oldMask = ::umask(0);  // the mode must not depend on a lenient umask
  const std::string contents("\nscript\n\0end\n", 13);
  const result<createOutcome> outcome = createExclusiveFile(scratch / "123456789.ps1", contents);
  ::umask(oldMask);
  ASSERT_TRUE(outcome) << outcome.error;
  ASSERT_EQ(outcome.value, createOutcome::created);
  struct stat status {};
  ASSERT_EQ(::stat((scratch / "123456789.ps1").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600U);
  EXPECT_EQ(contentsOf(scratch / "123456789.ps1"), contents);
}

TEST(platformExclusiveFile, neverOpensAnExistingFile) {
  testing::scratchDirectory scratch;
  const auto outcomeOf = [](const std::string& path, std::string_view contents) {
    const result<createOutcome> outcome = createExclusiveFile(path, contents);
    EXPECT_TRUE(outcome) << outcome.error;
    return outcome.value;
  };
  ASSERT_EQ(outcomeOf(scratch / "taken", "first"), createOutcome::created);
  EXPECT_EQ(outcomeOf(scratch / "taken", "second"), createOutcome::alreadyExists);
  EXPECT_EQ(contentsOf(scratch / "taken"), "first");

  // Nor a link that points somewhere else.
  std::filesystem::create_symlink(scratch / "target", scratch / "link");
  EXPECT_EQ(outcomeOf(scratch / "link", "x"), createOutcome::alreadyExists);
  EXPECT_FALSE(statusOf(scratch / "target").exists);
}

TEST(platformExclusiveFile, failureCarriesThePathAndReason) {
  testing::scratchDirectory scratch;
  const std::string path = scratch / "no-such-dir/x.ps1";
  const result<createOutcome> outcome = createExclusiveFile(path, "x");
  EXPECT_FALSE(outcome);
  EXPECT_EQ(outcome.error, "open " + path + ": no such file or directory");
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
  const std::string path = scratch / "big.ps1";
  const result<createOutcome> outcome = createExclusiveFile(path, std::string(100, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, oldHandler);

  EXPECT_FALSE(outcome);
  EXPECT_EQ(outcome.error, "write " + path + ": file too large");
  EXPECT_FALSE(statusOf(path).exists);
}

TEST(platformRemoveFile, removesOrSaysWhy) {
  testing::scratchDirectory scratch;
  std::ofstream(scratch / "x.ps1") << "x";
  const status removed = removeFile(scratch / "x.ps1");
  EXPECT_TRUE(removed) << removed.error;
  EXPECT_FALSE(statusOf(scratch / "x.ps1").exists);
  const status again = removeFile(scratch / "x.ps1");
  EXPECT_FALSE(again);
  EXPECT_EQ(again.error, "remove " + (scratch / "x.ps1") + ": no such file or directory");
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
    EXPECT_EQ(temporaryDirectory().value, c.expected) << c.tmpdir.value_or("<unset>");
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
