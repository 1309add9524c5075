// quoteValue: the %q form of values in the grammar's error texts.

#include "base/quote.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "test_support.h"

namespace tovrel {
namespace {

using testing::caseName;

// One row of the tables below. `name` reaches GoogleTest through caseName, so keep it to letters
// and digits and unique within its table: empty, repeated or punctuated test names are refused.
struct quoteCase {
  std::string name;
  // A std::string rather than a C string, so that the nul row can hold a NUL byte by giving its
  // length, 3.
  std::string text;
  std::string quoted;
};

// GoogleTest finds this by argument-dependent lookup. Printing the name alone keeps control
// characters and broken UTF-8 out of the test output.
void PrintTo(const quoteCase& c, std::ostream* os) { *os << c.name; }

class baseQuoteValue : public ::testing::TestWithParam<quoteCase> {};

TEST_P(baseQuoteValue, quotes) { EXPECT_EQ(quoteValue(GetParam().text), GetParam().quoted); }

// Of the ASCII punctuation only the double quote and the backslash gain a backslash; the single
// quote stays bare. Raw strings show the result as printed: the empty value gives two characters,
// its surrounding quotes.
INSTANTIATE_TEST_SUITE_P(ascii, baseQuoteValue,
                         ::testing::Values(quoteCase{"empty", "", R"("")"},
                                           quoteCase{"plain", "yes", R"("yes")"},
                                           quoteCase{"blank", "a b", R"("a b")"},
                                           quoteCase{"punctuation",
                                                     "~!@#$%^&*()_+{}|:<>?`-=[];',./",
                                                     R"("~!@#$%^&*()_+{}|:<>?`-=[];',./")"},
                                           quoteCase{"quote", "say \"hi\"", R"("say \"hi\"")"},
                                           quoteCase{"backslash", "a\\b", R"("a\\b")"},
                                           quoteCase{"singleQuote", "it's", R"("it's")"}),
                         caseName);

INSTANTIATE_TEST_SUITE_P(controls, baseQuoteValue,
                         ::testing::Values(quoteCase{"bell", "\a", R"("\a")"},
                                           quoteCase{"backspace", "\b", R"("\b")"},
                                           quoteCase{"formFeed", "\f", R"("\f")"},
                                           quoteCase{"lineFeed", "a\nb", R"("a\nb")"},
                                           quoteCase{"carriageReturn", "\r", R"("\r")"},
                                           quoteCase{"tab", "\t", R"("\t")"},
                                           quoteCase{"verticalTab", "\v", R"("\v")"},
                                           quoteCase{"nul", std::string("a\0b", 3), R"("a\x00b")"},
                                           quoteCase{"escape", "\x1b[0m", R"("\x1b[0m")"},
                                           quoteCase{"unitSeparator", "\x1f", R"("\x1f")"},
                                           quoteCase{"delete", "\x7f", R"("\x7f")"},
                                           quoteCase{"c1Control", "\xc2\x85", R"("\u0085")"},
                                           quoteCase{"c1Csi", "\xc2\x9b", R"("\u009b")"}),
                         caseName);

// Each byte outside valid UTF-8 gets its own \x escape. A plausible bit pattern is not enough: C0
// AF is an overlong slash, ED A0 80 would be the surrogate U+D800, and F4 90 80 80 would be
// U+110000, past the last code point. Reading resumes right after a bad byte, so the C3 A9 behind
// \xff survives. One literal is split before A, which \x82 would otherwise take as another hex
// digit.
INSTANTIATE_TEST_SUITE_P(
    invalidUtf8, baseQuoteValue,
    ::testing::Values(quoteCase{"loneContinuation", "\x80", R"("\x80")"},
                      quoteCase{"highByte", "a\xffz", R"("a\xffz")"},
                      quoteCase{"truncatedTwo", "\xc3", R"("\xc3")"},
                      quoteCase{"truncatedThree", "\xe2\x82", R"("\xe2\x82")"},
                      quoteCase{"truncatedThenAscii",
                                "\xe2\x82"
                                "A",
                                R"("\xe2\x82A")"},
                      quoteCase{"overlongSlash", "\xc0\xaf", R"("\xc0\xaf")"},
                      quoteCase{"overlongThree", "\xe0\x80\xaf", R"("\xe0\x80\xaf")"},
                      quoteCase{"surrogate", "\xed\xa0\x80", R"("\xed\xa0\x80")"},
                      quoteCase{"aboveUnicode", "\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
                      quoteCase{"f5", "\xf5\x80\x80\x80", R"("\xf5\x80\x80\x80")"},
                      quoteCase{"validAfterInvalid", "\xff\xc3\xa9", "\"\\xff\xc3\xa9\""}),
    caseName);

INSTANTIATE_TEST_SUITE_P(
    unprintable, baseQuoteValue,
    ::testing::Values(quoteCase{"noBreakSpace", "\xc2\xa0", R"("\u00a0")"},
                      quoteCase{"softHyphen", "\xc2\xad", R"("\u00ad")"},
                      quoteCase{"zeroWidthSpace", "\xe2\x80\x8b", R"("\u200b")"},
                      quoteCase{"lineSeparator", "\xe2\x80\xa8", R"("\u2028")"},
                      quoteCase{"paragraphSeparator", "\xe2\x80\xa9", R"("\u2029")"},
                      quoteCase{"ideographicSpace", "\xe3\x80\x80", R"("\u3000")"},
                      quoteCase{"byteOrderMark", "\xef\xbb\xbf", R"("\ufeff")"},
                      quoteCase{"privateUse", "\xee\x80\x80", R"("\ue000")"},
                      quoteCase{"unassigned", "\xef\xbf\xbe", R"("\ufffe")"},
                      quoteCase{"supplementaryPrivateUse", "\xf3\xb0\x80\x80", R"("\U000f0000")"},
                      quoteCase{"tagCharacter", "\xf3\xa0\x80\x81", R"("\U000e0001")"},
                      quoteCase{"unassignedPlane3", "\xf0\xb3\x80\x80", R"("\U00033000")"},
                      quoteCase{"largestCodePoint", "\xf4\x8f\xbf\xbf", R"("\U0010ffff")"}),
    caseName);

// These keep their bytes. EF BF BD is a validly encoded U+FFFD, so it must not be taken for the
// mark of a decoding error. The expected values are ordinary literals because a raw string would
// keep \xc3 as four characters.
INSTANTIATE_TEST_SUITE_P(
    printable, baseQuoteValue,
    ::testing::Values(quoteCase{"latin", "caf\xc3\xa9", "\"caf\xc3\xa9\""},
                      quoteCase{"cjk", "\xe6\x97\xa5\xe6\x9c\xac", "\"\xe6\x97\xa5\xe6\x9c\xac\""},
                      quoteCase{"combiningMark", "e\xcc\x81", "\"e\xcc\x81\""},
                      quoteCase{"euroSign", "\xe2\x82\xac", "\"\xe2\x82\xac\""},
                      quoteCase{"emoji", "\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
                      quoteCase{"replacementCharacter", "\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
                      quoteCase{"arabicDigits", "\xd9\xa1\xd9\xa2", "\"\xd9\xa1\xd9\xa2\""},
                      quoteCase{"cyrillic", "\xd0\x94\xd0\xb0", "\"\xd0\x94\xd0\xb0\""}),
    caseName);

// Without quotes, the same escapes for what cannot stand as it is; quotes and backslashes,
// which are ordinary in a path, stay as they are.
TEST(baseEscapeUnprintable, escapesWithoutQuoting) {
  // Since backslashes pass unescaped, the result cannot be turned back: a\nb.png may stand for a
  // line feed or for a typed backslash and n.
  const struct {
    std::string text;
    std::string escaped;
  } cases[] = {
      {"", ""},
      {"/tmp/shot 1.png", "/tmp/shot 1.png"},
      {R"(C:\Users\me\"a".png)", R"(C:\Users\me\"a".png)"},
      {"a\nb.png", R"(a\nb.png)"},
      {"\x1b[31mred", R"(\x1b[31mred)"},
      {std::string("a\0b", 3), R"(a\x00b)"},
      {"\x7f\xc2\x9b", R"(\x7f\u009b)"},
      {"a\xffz", R"(a\xffz)"},
      {"caf\xc3\xa9\xe2\x80\xa8", "caf\xc3\xa9\\u2028"},
  };
  for (const auto& c : cases) EXPECT_EQ(escapeUnprintable(c.text), c.escaped) << c.escaped;
}

}  // namespace
}  // namespace tovrel
