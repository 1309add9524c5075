// Decoding UTF-8 one sequence at a time and writing code points as UTF-16.

#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tovrel {
namespace {

struct decodeCase {
  const char* name;
  std::string text;
  encodedSurrogates surrogates;
  utf8Sequence expected;
};

TEST(utf8, decodesOneSequenceOrOneInvalidByte) {
  const auto rejected = encodedSurrogates::rejected;
  const auto accepted = encodedSurrogates::accepted;
  const std::vector<decodeCase> cases = {
      {"ascii", "a", rejected, {U'a', 1, true}},
      {"two bytes", "\xC3\xA9", rejected, {0xE9, 2, true}},
      {"three bytes", "\xE9\x93\xBE", rejected, {0x94FE, 3, true}},
      {"four bytes", "\xF0\x9F\x98\x80", rejected, {0x1F600, 4, true}},
      {"highest code point", "\xF4\x8F\xBF\xBF", rejected, {0x10FFFF, 4, true}},
      {"replacement character itself", "\xEF\xBF\xBD", rejected, {0xFFFD, 3, true}},
      {"stray continuation byte", "\x80", rejected, {0xFFFD, 1, false}},
      {"truncated sequence", "\xE4\xB8", rejected, {0xFFFD, 1, false}},
      {"overlong form", "\xC0\xAF", rejected, {0xFFFD, 1, false}},
      {"overlong three-byte form", "\xE0\x80\xAF", rejected, {0xFFFD, 1, false}},
      {"above U+10FFFF", "\xF4\x90\x80\x80", rejected, {0xFFFD, 1, false}},
      {"lead byte F8", "\xF8\x88\x80\x80\x80", rejected, {0xFFFD, 1, false}},
      {"encoded high surrogate rejected", "\xED\xA0\x80", rejected, {0xFFFD, 1, false}},
      {"encoded high surrogate accepted", "\xED\xA0\x80", accepted, {0xD800, 3, true}},
      {"encoded low surrogate accepted", "\xED\xBF\xBF", accepted, {0xDFFF, 3, true}},
      {"truncated surrogate stays invalid", "\xED\xA0", accepted, {0xFFFD, 1, false}},
      {"other faults stay invalid when surrogates are accepted",
       "\xC0\xAF",
       accepted,
       {0xFFFD, 1, false}},
  };
  for (const decodeCase& c : cases) {
    const utf8Sequence got = decodeUtf8(c.text, 0, c.surrogates);
    EXPECT_EQ(got.codePoint, c.expected.codePoint) << c.name;
    EXPECT_EQ(got.length, c.expected.length) << c.name;
    EXPECT_EQ(got.valid, c.expected.valid) << c.name;
  }
}

TEST(utf8, decodesFromThePositionGiven) {
  const utf8Sequence got = decodeUtf8("a\xC3\xA9", 1);
  EXPECT_EQ(got.codePoint, char32_t(0xE9));
  EXPECT_EQ(got.length, 2u);
}

TEST(utf8, appendsUtf16CodeUnits) {
  const std::vector<std::pair<char32_t, std::u16string>> cases = {
      {U'a', u"a"},
      {0xFFFD, u"\xFFFD"},
      {0xD800, std::u16string(1, char16_t(0xD800))},
      {0x10000, u"\xD800\xDC00"},
      {0x1F600, u"\xD83D\xDE00"},
      {0x10FFFF, u"\xDBFF\xDFFF"},
  };
  for (const auto& [codePoint, expected] : cases) {
    std::u16string out = u"x";
    appendUtf16(out, codePoint);
    EXPECT_EQ(out, u"x" + expected) << "U+" << std::hex << unsigned(codePoint);
  }
}

}  // namespace
}  // namespace tovrel
