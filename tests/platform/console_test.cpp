// Writing to the standard streams and reading the command line.
#include "platform/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/startup.h"
#include "test_support.h"

namespace tovrel::platform {
namespace {

TEST(platformConsole, streamsGetTheBytesUnchanged) {
  // Large enough that a pipe takes it in several partial writes.
  std::string text(3 << 20, '\0');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = "line\r\n\n\0\xe4\xb8\x8a"[i % 10];
  for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    testing::capturedDescriptor captured(fd);
    if (fd == STDOUT_FILENO) {
      writeStdout(text);
    } else {
      writeStderr(text);
    }
    const std::string got = captured.finish();
    EXPECT_EQ(got.size(), text.size()) << "fd " << fd;
    EXPECT_TRUE(got == text) << "fd " << fd;
  }
}

TEST(platformConsole, brokenStreamIsGivenUpQuietly) {
  // In a child process, so that a SIGPIPE the preparation failed to stop shows as a signal here
  // instead of ending the test program, and a write that never gives up as a child that never
  // ends.
  const testing::scratchDirectory scratch;
  const std::string errors = scratch / "stderr";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    prepareProcess();
    int ends[2];
    const int errorFile = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (::pipe(ends) != 0 || errorFile < 0) ::_exit(3);
    ::close(ends[0]);
    if (::dup2(ends[1], STDOUT_FILENO) < 0 || ::dup2(errorFile, STDERR_FILENO) < 0) ::_exit(4);
    // More than a pipe holds, so that a partial write cannot hide the broken stream.
    writeStdout(std::string(1 << 20, 'x'));
    writeStdout("nobody reads this\n");
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal "
                                 << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(testing::readWholeFile(errors), "") << "a broken stream is given up without a word";
}

TEST(platformConsole, standardOutputSaysWhatBecameOfTheText) {
  prepareProcess();  // without it the closed pipe would end the test program with SIGPIPE
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ::close(ends[0]);
  const int closedPipe = ends[1];
  const int full = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  struct writeCase {
    const char* name;
    int target;
    outputWrite::end outcome;
    std::string reason;
  };
  const writeCase cases[] = {
      {"pipe without a reader", closedPipe, outputWrite::end::readerGone, ""},
      {"full device", full, outputWrite::end::failed, "no space left on device"},
  };
  for (const writeCase& c : cases) {
    outputWrite written;
    {
      const testing::redirectedDescriptor redirected(STDOUT_FILENO, c.target);
      written = writeStdout("nobody gets this\n");
    }
    EXPECT_EQ(written.outcome, c.outcome) << c.name;
    EXPECT_EQ(written.reason, c.reason) << c.name;
  }
  ::close(closedPipe);
  ::close(full);
}

TEST(platformConsole, nonBlockingOutputIsWaitedForAndArrivesWhole) {
  // A pipe set non-blocking, as an event loop hands it down, refuses bytes while it is full.
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ASSERT_EQ(::fcntl(ends[1], F_SETFL, ::fcntl(ends[1], F_GETFL) | O_NONBLOCK), 0);
  std::string got;
  std::thread slowReader([&got, readEnd = ends[0]] {
    char buffer[4096];
    while (true) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      const ssize_t count = ::read(readEnd, buffer, sizeof buffer);
      if (count <= 0) break;
      got.append(buffer, std::size_t(count));
    }
  });
  std::string text(1 << 20, 'x');
  for (std::size_t i = 0; i < text.size(); i += 7) text[i] = char('a' + i % 26);
  outputWrite written;
  {
    const testing::redirectedDescriptor redirected(STDOUT_FILENO, ends[1]);
    written = writeStdout(text);
  }
  ::close(ends[1]);
  slowReader.join();
  ::close(ends[0]);
  EXPECT_EQ(written.outcome, outputWrite::end::written) << written.reason;
  EXPECT_EQ(got.size(), text.size());
  EXPECT_TRUE(got == text);
}

TEST(platformConsole, argumentsAfterTheProgramName) {
  std::string program = "tovrel", first = "-c", second = "名前 with blank.png", empty;
  char* argv[] = {program.data(), first.data(), second.data(), empty.data(), nullptr};
  EXPECT_EQ(processArguments(4, argv), (std::vector<std::string>{"-c", "名前 with blank.png", ""}));
  EXPECT_EQ(processArguments(1, argv), std::vector<std::string>{});
  EXPECT_EQ(processArguments(0, argv), std::vector<std::string>{});
}

}  // namespace
}  // namespace tovrel::platform
