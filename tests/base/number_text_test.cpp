// readDigits and decimalNumber: the one reader of numbers written as text.

#include "base/number_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

namespace tovrel {
namespace {

constexpr std::uint64_t maxValue = UINT64_MAX;

struct digitsCase {
  std::string text;
  unsigned base;
  std::uint64_t limit;
  numberError error;
  std::uint64_t value;  // when error is none
};

void PrintTo(const digitsCase& c, std::ostream* os) {
  *os << '"' << c.text << "\" in base " << c.base << " up to " << c.limit;
}

class baseReadDigits : public ::testing::TestWithParam<digitsCase> {};

TEST_P(baseReadDigits, readsOrFails) {
  const digitsCase& c = GetParam();
  std::uint64_t value = 12345;
  EXPECT_EQ(readDigits(c.text, c.base, c.limit, value), c.error);
  EXPECT_EQ(value, c.error == numberError::none ? c.value : 12345u)
      << "a failed read leaves the value alone";
}

constexpr auto ok = numberError::none;
constexpr auto syntax = numberError::syntax;
constexpr auto range = numberError::range;

INSTANTIATE_TEST_SUITE_P(
    cases, baseReadDigits,
    ::testing::Values(
        digitsCase{"0", 10, maxValue, ok, 0}, digitsCase{"007", 10, maxValue, ok, 7},
        digitsCase{"18446744073709551615", 10, maxValue, ok, maxValue},
        digitsCase{"18446744073709551616", 10, maxValue, range, 0},
        digitsCase{"99999999999999999999", 10, maxValue, range, 0},
        digitsCase{"", 10, maxValue, syntax, 0}, digitsCase{"12a", 10, maxValue, syntax, 0},
        digitsCase{"+1", 10, maxValue, syntax, 0}, digitsCase{"-0", 10, maxValue, syntax, 0},
        digitsCase{" 1", 10, maxValue, syntax, 0}, digitsCase{"1 ", 10, maxValue, syntax, 0},
        digitsCase{"1_0", 10, maxValue, syntax, 0},
        // Left to right: an overflow before a bad digit is a range error, a bad
        // digit before an overflow a syntax error.
        digitsCase{"99999999999999999999x", 10, maxValue, range, 0},
        digitsCase{"x99999999999999999999", 10, maxValue, syntax, 0},
        // A limit below the largest value, including one below a single digit.
        digitsCase{"16", 10, 16, ok, 16}, digitsCase{"17", 10, 16, range, 0},
        digitsCase{"0016", 10, 16, ok, 16}, digitsCase{"7", 10, 5, range, 0},
        digitsCase{"65535", 10, 65535, ok, 65535}, digitsCase{"65536", 10, 65535, range, 0},
        // Other bases: letters of either case, and digits outside the base.
        digitsCase{"ff", 16, maxValue, ok, 255}, digitsCase{"FF", 16, maxValue, ok, 255},
        digitsCase{"fg", 16, maxValue, syntax, 0},
        digitsCase{"ffffffffffffffff", 16, maxValue, ok, maxValue},
        digitsCase{"10000000000000000", 16, maxValue, range, 0},
        digitsCase{"101", 2, maxValue, ok, 5}, digitsCase{"102", 2, maxValue, syntax, 0},
        digitsCase{"8", 8, maxValue, syntax, 0}, digitsCase{"z", 36, maxValue, ok, 35},
        digitsCase{"{", 36, maxValue, syntax, 0}));

TEST(baseDecimalNumber, acceptsOnlyPlainDigitsUpToTheLimit) {
  EXPECT_EQ(decimalNumber("0"), 0u);
  EXPECT_EQ(decimalNumber("18446744073709551615"), maxValue);
  EXPECT_EQ(decimalNumber("443", 65535), 443u);
  EXPECT_EQ(decimalNumber("65535", 65535), 65535u);
  for (const std::string text : {"", "18446744073709551616", "0x10", "-1", "+1", " 1", "1.0", "1e3",
                                 "\xEF\xBC\x91" /* a full-width digit one */}) {
    EXPECT_EQ(decimalNumber(text), std::nullopt) << '"' << text << '"';
  }
  EXPECT_EQ(decimalNumber("65536", 65535), std::nullopt);
}

}  // namespace
}  // namespace tovrel
