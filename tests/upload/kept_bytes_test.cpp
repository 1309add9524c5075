// How much of a file that can only be read once is kept, and the reason given beyond that.
#include "upload/body/kept_bytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace tovrel {
namespace {

constexpr std::uint64_t gib = std::uint64_t(1) << 30;

TEST(uploadKeptBytes, refusesOnlyWhatGoesBeyondTheTotal) {
  struct totalCase {
    const char* name;
    std::uint64_t total;
    std::uint64_t size;
    std::string failure;  // "" when the size is kept
  };
  const totalCase cases[] = {
      {"nothing", 100, 0, ""},
      {"at the total", 100, 100, ""},
      {"a byte beyond", 100, 101,
       "it goes on beyond 100 bytes, the most that is kept of a file not on disk"},
      {"a total of whole GiB", 4 * gib, 4 * gib + 1,
       "it goes on beyond 4 GiB, the most that is kept of a file not on disk"},
      {"a total just over a GiB", gib + 1, gib + 2,
       "it goes on beyond 1073741825 bytes, the most that is kept of a file not on disk"},
  };
  for (const totalCase& c : cases) {
    keptMemory shared(1 << 20);
    const keptBytes kept(keptLimits{1024, c.total, &shared});
    const platform::status fits = kept.checkTotal(c.size);
    EXPECT_EQ(bool(fits), c.failure.empty()) << c.name;
    EXPECT_EQ(fits.error, c.failure) << c.name;
  }
}

// Bytes that would go beyond the total are refused whole, with the same reason, and what was
// kept before stays as it was.
TEST(uploadKeptBytes, appendBeyondTheTotalKeepsWhatItHad) {
  keptMemory shared(1 << 20);
  keptBytes kept(keptLimits{1024, 10, &shared});
  ASSERT_TRUE(kept.append("123456", 6));
  const platform::status beyond = kept.append("12345", 5);
  EXPECT_FALSE(beyond);
  EXPECT_EQ(beyond.error,
            "it goes on beyond 10 bytes, the most that is kept of a file not on disk");
  EXPECT_EQ(kept.size(), 6u);
  ASSERT_TRUE(kept.append("1234", 4));
  char out[16] = {};
  const platform::result<std::size_t> read = kept.readAt(0, out, sizeof out);
  ASSERT_TRUE(read) << read.error;
  EXPECT_EQ(std::string(out, read.value), "1234561234");
}

}  // namespace
}  // namespace tovrel
