// parseUnsigned64: the reader of -e/--expire.

#include "cli/unsigned_number.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

namespace tovrel {
namespace {

// Runs parseUnsigned64 over tables of texts, each paired with the error it must give and, for a
// successful read, the number. One parameterized body serves all the tables: it presets the output
// variable, parses, then checks either the number or that the preset survived. The tables split
// the grammar into plain decimal, base prefixes, underscores, and texts that are no number at all.
// The 0 in a failing row is filler that is not compared.
struct numberCase {
  std::string text;
  numberError error;
  std::uint64_t value;  // when error is none
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of numberCase; a failing case is then shown as its quoted text.
void PrintTo(const numberCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class cliParseUnsigned64 : public ::testing::TestWithParam<numberCase> {};

TEST_P(cliParseUnsigned64, readsOrFails) {
  const numberCase& c = GetParam();
  // No row expects 12345, so a success that never writes the output is caught as well as a failure
  // that does.
  std::uint64_t value = 12345;
  const numberError error = parseUnsigned64(c.text, value);
  EXPECT_EQ(error, c.error);
  if (c.error == numberError::none) {
    EXPECT_EQ(value, c.value);
  } else {
    EXPECT_EQ(value, 12345u) << "a failed read leaves the value alone";
  }
}

constexpr auto ok = numberError::none;
constexpr auto syntax = numberError::syntax;
constexpr auto range = numberError::range;
constexpr std::uint64_t maxValue = UINT64_MAX;

// Brackets the 64-bit limit: 18446744073709551615 is 2^64 - 1 and fits, one more is out of range.
// In the last row the first 20 digits are that maximum itself, so the overflow comes from one
// further digit.
INSTANTIATE_TEST_SUITE_P(decimal, cliParseUnsigned64,
                         ::testing::Values(numberCase{"0", ok, 0}, numberCase{"1", ok, 1},
                                           numberCase{"3600", ok, 3600},
                                           numberCase{"1_000", ok, 1000},
                                           numberCase{"1_2_3", ok, 123},
                                           numberCase{"18446744073709551615", ok, maxValue},
                                           numberCase{"18446744073709551616", range, 0},
                                           numberCase{"99999999999999999999", range, 0},
                                           numberCase{"184467440737095516150", range, 0}));

// A bare leading 0 selects octal, so 017 is 1 * 8 + 7 = 15. Each base is tried on both sides of
// the limit: 64 binary ones still fit, while a one followed by 64 zeros is 2^64.
INSTANTIATE_TEST_SUITE_P(
    prefixed, cliParseUnsigned64,
    ::testing::Values(numberCase{"0x10", ok, 16}, numberCase{"0X10", ok, 16},
                      numberCase{"0xff", ok, 255}, numberCase{"0xFF", ok, 255},
                      numberCase{"0xFfFf", ok, 65535},
                      numberCase{"0xffffffffffffffff", ok, maxValue},
                      numberCase{"0x10000000000000000", range, 0}, numberCase{"0o17", ok, 15},
                      numberCase{"0O17", ok, 15}, numberCase{"017", ok, 15},
                      numberCase{"00", ok, 0}, numberCase{"0777", ok, 511},
                      numberCase{"01777777777777777777777", ok, maxValue},
                      numberCase{"02000000000000000000000", range, 0}, numberCase{"0b101", ok, 5},
                      numberCase{"0B101", ok, 5},
                      numberCase{std::string("0b") + std::string(64, '1'), ok, maxValue},
                      numberCase{std::string("0b1") + std::string(64, '0'), range, 0}));

// A single underscore may stand between digits or right after a prefix, and the octal 0 counts as
// one: 0_7 is 7. Leading, trailing and doubled underscores are syntax errors.
INSTANTIATE_TEST_SUITE_P(
    underscores, cliParseUnsigned64,
    ::testing::Values(numberCase{"0x_10", ok, 16}, numberCase{"0x1_0", ok, 16},
                      numberCase{"0b_1_0", ok, 2}, numberCase{"0o_7", ok, 7},
                      numberCase{"0_7", ok, 7}, numberCase{"_1", syntax, 0},
                      numberCase{"1_", syntax, 0}, numberCase{"1__0", syntax, 0},
                      numberCase{"_", syntax, 0}, numberCase{"0x__1", syntax, 0},
                      numberCase{"0x1_", syntax, 0}, numberCase{"0_", syntax, 0},
                      numberCase{"0x_", syntax, 0}, numberCase{"0b_", syntax, 0}));

// Signs and spaces are not skipped, 08 and 09 fail because the leading 0 makes them octal, and a
// prefix without digits is not zero. The last row holds Arabic-Indic digits: only ASCII ones
// count.
INSTANTIATE_TEST_SUITE_P(
    malformed, cliParseUnsigned64,
    ::testing::Values(
        numberCase{"", syntax, 0}, numberCase{"-5", syntax, 0}, numberCase{"+5", syntax, 0},
        numberCase{"-0", syntax, 0}, numberCase{" 5", syntax, 0}, numberCase{"5 ", syntax, 0},
        numberCase{"08", syntax, 0}, numberCase{"09", syntax, 0}, numberCase{"0x", syntax, 0},
        numberCase{"0X", syntax, 0}, numberCase{"0o", syntax, 0}, numberCase{"0b", syntax, 0},
        numberCase{"0b2", syntax, 0}, numberCase{"0o8", syntax, 0}, numberCase{"0xg", syntax, 0},
        numberCase{"12a", syntax, 0}, numberCase{"1e3", syntax, 0}, numberCase{"1.5", syntax, 0},
        numberCase{"x10", syntax, 0}, numberCase{"١٢", syntax, 0}));

}  // namespace
}  // namespace tovrel
