// Writing to the standard streams and reading the command line.
#include "platform/console.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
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
  prepareProcess();  // without it the write below would end the test program with SIGPIPE
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ::close(ends[0]);
  {
    const testing::redirectedDescriptor toBrokenPipe(STDOUT_FILENO, ends[1]);
    ::close(ends[1]);
    writeStdout("nobody reads this\n");
  }
  SUCCEED();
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
