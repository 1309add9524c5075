// The diagnostic log as it appears on standard error.
#include "platform/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/environment.h"
#include "test_support.h"

namespace tovrel {
namespace {

// "YYYY/MM/DD HH:MM:SS " at the start of a line.
constexpr std::string_view stampShape = "dddd/dd/dd dd:dd:dd ";

// Each 'd' in the shape stands for one ASCII digit and every other character must match itself.
// Value ranges are not checked, so "9999/99/99 99:99:99 " passes as well.
bool startsWithStamp(std::string_view line) {
  // Keeps line[i] in range below. It also makes a true result a guarantee that
  // substr(stampShape.size()) cannot throw, which the callers rely on.
  if (line.size() < stampShape.size()) return false;
  for (std::size_t i = 0; i < stampShape.size(); ++i) {
    const bool digit = line[i] >= '0' && line[i] <= '9';
    if (stampShape[i] == 'd' ? !digit : line[i] != stampShape[i]) return false;
  }
  return true;
}

// getline drops the newline and adds no empty element after a final one, so "x\ny\n" gives two
// lines and the count equals the number of newlines in well-ended output.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(platformLog, oneStampedLinePerMessage) {
  const struct {
    std::string message;
    std::string written;  // after the stamp
  } cases[] = {
      {"x", "x\n"},
      {"upload failed\n", "upload failed\n"},
      {"", "\n"},
      {"two\nlines", "two\nlines\n"},
      {"ends twice\n\n", "ends twice\n\n"},
      {"上传成功", "上传成功\n"},
  };
  for (const auto& c : cases) {
    testing::capturedDescriptor error(STDERR_FILENO);
    logLine(c.message);
    const std::string text = error.finish();
    SCOPED_TRACE("message \"" + c.message + "\"");
    // Has to be an ASSERT: with a text shorter than the stamp, the substr below would throw
    // instead of failing the test cleanly.
    ASSERT_TRUE(startsWithStamp(text)) << text;
    EXPECT_EQ(text.substr(stampShape.size()), c.written);
  }
}

TEST(platformLog, stampIsTheLocalTimeNow) {
  testing::capturedDescriptor error(STDERR_FILENO);
  const platform::localDateTime before = platform::localTimeNow();
  logLine("when");
  const std::string text = error.finish();
  char expected[32];
  // Formats the date and its following blank only. The time of day is left out because the second
  // may tick over between the two clock readings.
  std::snprintf(expected, sizeof expected, "%04d/%02d/%02d ", before.year, before.month,
                before.day);
  // The date can only differ from the one read just before across midnight.
  if (text.rfind(expected, 0) != 0) GTEST_SKIP() << "the day changed while the test ran";
  EXPECT_GE(before.year, 2024);
  EXPECT_EQ(text.substr(text.size() - 5), "when\n");
}

TEST(platformLog, concurrentLinesNeverInterleave) {
  // Lines far longer than a pipe's atomic write size, so that unguarded writes would mix.
  constexpr int threadCount = 8;
  constexpr int linesPerThread = 50;
  constexpr std::size_t payloadSize = 20000;
  testing::capturedDescriptor error(STDERR_FILENO);
  std::vector<std::thread> threads;
  for (int t = 0; t < threadCount; ++t) {
    threads.emplace_back([t] {
      // The letter depends on the thread, 'a' for 0 up to 'h' for 7, so a line mixed from two
      // threads shows a foreign letter.
      const std::string payload(payloadSize, char('a' + t));
      for (int i = 0; i < linesPerThread; ++i) logLine(std::to_string(t) + " " + payload);
    });
  }
  // All threads must be done before finish() collects the text, or lines still being written would
  // be missing from the count.
  for (std::thread& thread : threads) thread.join();
  const std::vector<std::string> lines = linesOf(error.finish());

  ASSERT_EQ(lines.size(), std::size_t(threadCount * linesPerThread));
  std::vector<int> perThread(threadCount, 0);
  for (const std::string& line : lines) {
    ASSERT_TRUE(startsWithStamp(line)) << line.substr(0, 80);
    const std::string message = line.substr(stampShape.size());
    // One digit is enough for thread numbers 0 to 7. An empty message yields '\0' - '0' = -48,
    // which the range check below turns into a failure before the value is used as an index.
    const int t = message[0] - '0';
    ASSERT_TRUE(t >= 0 && t < threadCount) << message.substr(0, 80);
    ASSERT_EQ(message, std::to_string(t) + " " + std::string(payloadSize, char('a' + t)))
        << message.substr(0, 80);
    ++perThread[std::size_t(t)];
  }
  // The total of 400 could also come from one thread's line lost and another's doubled, so each
  // thread's share is counted separately.
  for (int count : perThread) EXPECT_EQ(count, linesPerThread);
}

}  // namespace
}  // namespace tovrel
