// ASCII case conversion and hexadecimal digits.

#include <gtest/gtest.h>

#include <string>

#include "base/ascii.h"
#include "base/hex.h"

namespace tovrel {
namespace {

TEST(baseAscii, changesOnlyAsciiLetters) {
  EXPECT_EQ(lowerAscii("HTTPS://Host.EXAMPLE:80/@[Z]`{"), "https://host.example:80/@[z]`{");
  // The bytes of UTF-8 sequences are never touched: \xC3\x89 is a capital E with an accent.
  EXPECT_EQ(lowerAscii("\xC3\x89T\xC3\xA9"), "\xC3\x89t\xC3\xA9");
  EXPECT_EQ(asciiLower(L'Q'), L'q');
  EXPECT_EQ(asciiLower(L'\u00C9'), L'\u00C9');
  EXPECT_EQ(asciiUpper('a'), 'A');
  EXPECT_EQ(asciiUpper('{'), '{');
}

TEST(baseAscii, initials) {
  EXPECT_EQ(lowerInitial("No such file or directory"), "no such file or directory");
  EXPECT_EQ(lowerInitial("already lower"), "already lower");
  EXPECT_EQ(upperInitial("gcc"), "Gcc");
  EXPECT_EQ(upperInitial(""), "");
  EXPECT_EQ(lowerInitial(""), "");
  EXPECT_EQ(upperInitial("1st"), "1st");
}

TEST(baseAscii, trimmedRemovesOnlyTheGivenBlanksAtBothEnds) {
  EXPECT_EQ(trimmed(" \t a b \t ", " \t"), "a b");
  EXPECT_EQ(trimmed("\r\nvalue\r\n", " \t"), "\r\nvalue\r\n");
  EXPECT_EQ(trimmed("\r\n value \r\n", " \t\r\n"), "value");
  EXPECT_EQ(trimmed(" \t ", " \t"), "");
  EXPECT_EQ(trimmed("", " \t"), "");
  EXPECT_EQ(trimmed("x", " \t"), "x");
  // A no-break space (U+00A0, \xC2\xA0) is not an ASCII blank.
  EXPECT_EQ(trimmed("\xC2\xA0x ", " \t"), "\xC2\xA0x");
}

TEST(baseHex, digitValuesAndTables) {
  for (int value = 0; value < 16; ++value) {
    EXPECT_EQ(hexDigitValue(upperHexDigits[value]), value);
    EXPECT_EQ(hexDigitValue(lowerHexDigits[value]), value);
    EXPECT_TRUE(isHexDigit(upperHexDigits[value]));
    EXPECT_TRUE(isHexDigit(lowerHexDigits[value]));
  }
  for (const char c : std::string("gG/:@`\0 x", 9)) {
    EXPECT_EQ(hexDigitValue(c), -1) << int(c);
    EXPECT_FALSE(isHexDigit(c)) << int(c);
  }
}

}  // namespace
}  // namespace tovrel
