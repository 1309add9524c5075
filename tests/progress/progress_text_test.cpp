#include "progress/progress_text.h"

#include <gtest/gtest.h>

namespace tovrel {
namespace {

constexpr std::uint64_t KiB = 1024, MiB = 1024 * KiB, GiB = 1024 * MiB;

TEST(progressByteCountText, picksTheUnitThatKeepsTheNumberBelow1024) {
  const struct {
    std::uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {KiB, "1.0 KiB"},
      {KiB + KiB / 2, "1.5 KiB"},
      {MiB - 1, "1.0 MiB"},  // would round to "1024.0 KiB"
      {200 * MiB, "200.0 MiB"},
      {5 * GiB + GiB / 4, "5.2 GiB"},
      {3 * 1024 * GiB, "3.0 TiB"},
      {5000 * 1024 * GiB, "5000.0 TiB"},  // no unit beyond the last
  };
  for (const auto& c : cases) EXPECT_EQ(byteCountText(c.bytes), c.text) << c.bytes;
}

TEST(progressDurationText, minutesAndSecondsThenHours) {
  const struct {
    long long seconds;
    const char* text;
  } cases[] = {
      {0, "0:00"},
      {9, "0:09"},
      {61, "1:01"},
      {3599, "59:59"},
      {3600, "1:00:00"},
      {3725, "1:02:05"},
      {100 * 3600, "100:00:00"},
      {-5, "0:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(durationText(std::chrono::seconds(c.seconds)), c.text) << c.seconds;
  }
}

TEST(progressText, showsFilesBytesRateAndTimeLeft) {
  using std::chrono::milliseconds;
  const struct {
    progressSample sample;
    milliseconds elapsed;
    const char* text;
  } cases[] = {
      {{3, 10, MiB, 4 * MiB},
       milliseconds(2000),
       "3/10 files  1.0 MiB of 4.0 MiB  512.0 KiB/s  0:06 left"},
      // Nothing sent yet: no rate to tell the time left from.
      {{0, 2, 0, 300 * MiB}, milliseconds(1000), "0/2 files  0 B of 300.0 MiB  0 B/s  --:-- left"},
      // Everything sent, the replies still to come.
      {{0, 1, 8 * MiB, 8 * MiB, 1},
       milliseconds(4000),
       "0/1 files  8.0 MiB of 8.0 MiB  2.0 MiB/s  waiting for the server"},
      {{2, 3, 48 * MiB, 48 * MiB, 1},
       milliseconds(1000),
       "2/3 files  48.0 MiB of 48.0 MiB  48.0 MiB/s  waiting for the server"},
      // One upload is all sent, another is still sending: the time left is that one's.
      {{0, 2, 3 * MiB, 4 * MiB, 1},
       milliseconds(3000),
       "0/2 files  3.0 MiB of 4.0 MiB  1.0 MiB/s  0:01 left"},
      // All that has started is sent, but no reply is due: the next file is still being read.
      {{1, 2, 8 * MiB, 8 * MiB, 0},
       milliseconds(4000),
       "1/2 files  8.0 MiB of 8.0 MiB  2.0 MiB/s  0:00 left"},
      // A fraction of a second left is shown as a second, not as nothing.
      {{1, 2, 10 * MiB - 1, 10 * MiB},
       milliseconds(10000),
       "1/2 files  10.0 MiB of 10.0 MiB  1.0 MiB/s  0:01 left"},
      {{0, 1, 100 * MiB, 2 * GiB},
       milliseconds(100000),
       "0/1 files  100.0 MiB of 2.0 GiB  1.0 MiB/s  32:28 left"},
  };
  for (const auto& c : cases) EXPECT_EQ(progressText(c.sample, c.elapsed), c.text);
}

TEST(progressFileBytes, theBodysShareSentScaledToTheFile) {
  const struct {
    std::uint64_t bodySent, bodyLength, fileSize, expected;
  } cases[] = {
      {0, 1400, 1000, 0},
      {700, 1400, 1000, 500},
      {1399, 1400, 1000, 999},  // never all of it before the body is all sent
      {1400, 1400, 1000, 1000},
      {2000, 1400, 1000, 1000},  // more than the body is still the file
      {300, 300, 0, 0},          // an empty file: the body is only the form
      // A 48 MiB image in its 68 MiB body, three quarters sent: 36 MiB of the file.
      {51 * MiB, 68 * MiB, 48 * MiB, 36 * MiB},
      // Sizes whose product does not fit 64 bits.
      {4 * GiB, 8 * GiB, 6 * GiB, 3 * GiB},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fileBytesSent(c.bodySent, c.bodyLength, c.fileSize), c.expected)
        << c.bodySent << " of " << c.bodyLength;
  }
}

}  // namespace
}  // namespace tovrel
