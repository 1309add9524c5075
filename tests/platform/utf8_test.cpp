// Decoding UTF-8, writing code points as UTF-16, and cutting UTF-16 into pieces.

#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tovrel {
namespace {

// text is decoded from position 0, and expected holds the code point, the number of bytes consumed
// and whether they were valid.
struct decodeCase {
  const char* name;
  std::string text;
  encodedSurrogates surrogates;
  utf8Sequence expected;
};

TEST(utf8, decodesOneSequenceOrOneInvalidByte) {
  const auto rejected = encodedSurrogates::rejected;
  const auto accepted = encodedSurrogates::accepted;
  // An invalid start always yields U+FFFD with length 1, so a decoder loop moves on by one byte:
  // after "\xE4\xB8" fails, the next call sees "\xB8" by itself. "\xC0\xAF" would come out as
  // 0x2F, "/", but in more bytes than needed. "\xED\xA0\x80" gives 0xD000 + 0x800 = 0xD800, a
  // surrogate, and so depends on the mode passed in.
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
    // The flag is needed beside the code point: a properly encoded U+FFFD and a decoding failure
    // both report 0xFFFD and differ only in length and validity.
    EXPECT_EQ(got.valid, c.expected.valid) << c.name;
  }
}

TEST(utf8, decodesFromThePositionGiven) {
  // The length counts from the given position, so it is 2 for the two bytes of U+00E9 and not the
  // end offset 3.
  const utf8Sequence got = decodeUtf8("a\xC3\xA9", 1);
  EXPECT_EQ(got.codePoint, char32_t(0xE9));
  EXPECT_EQ(got.length, 2u);
}

TEST(utf8, appendsUtf16CodeUnits) {
  // For 0x1F600, subtracting 0x10000 leaves 0xF600. Its upper ten bits, 0x3D, give 0xD83D and its
  // lower ten, 0x200, give 0xDE00. A lone surrogate such as 0xD800 is written as one unit
  // unchanged.
  const std::vector<std::pair<char32_t, std::u16string>> cases = {
      {U'a', u"a"},
      {0xFFFD, u"\xFFFD"},
      {0xD800, std::u16string(1, char16_t(0xD800))},
      {0x10000, u"\xD800\xDC00"},
      {0x1F600, u"\xD83D\xDE00"},
      {0x10FFFF, u"\xDBFF\xDFFF"},
  };
  for (const auto& [codePoint, expected] : cases) {
    // Starting from a non-empty string shows that the function appends and does not overwrite.
    std::u16string out = u"x";
    appendUtf16(out, codePoint);
    EXPECT_EQ(out, u"x" + expected) << "U+" << std::hex << unsigned(codePoint);
  }
}

// limit is the most units a piece may have; expected is the length of the first piece cut from
// units.
struct pieceCase {
  const char* name;
  std::u16string units;
  std::size_t limit;
  std::size_t expected;
};

TEST(utf16Pieces, endBeforeASurrogatePairThatWouldBeSplit) {
  // Taking the pair apart gives the two lone halves that the last rows need.
  const std::u16string pair = u"\U0001F600";
  const char16_t high = pair[0];
  const char16_t low = pair[1];
  // In "abc" + pair + "e" with limit 4, unit 3 is the high half and unit 4 the low half, so the
  // cut moves back to 3. A high half followed by "e" forms no pair, so nothing is gained by moving
  // and the cut stays at 4.
  const std::vector<pieceCase> cases = {
      {"all fit", u"abc", 4, 3},
      {"exactly the limit", u"abcd", 4, 4},
      {"cut between plain units", u"abcdef", 4, 4},
      {"pair after the cut", u"abcd" + pair, 4, 4},
      {"pair across the cut", u"abc" + pair + u"e", 4, 3},
      {"pair before the cut", u"ab" + pair + u"e", 4, 4},
      {"pair ends the text at the limit", u"ab" + pair, 4, 4},
      {"lone high surrogate at the cut", u"abc" + std::u16string(1, high) + u"e", 4, 4},
      {"lone low surrogate after the cut", u"abcd" + std::u16string(1, low), 4, 4},
  };
  for (const pieceCase& c : cases) {
    EXPECT_EQ(utf16PieceLength(std::u16string_view(c.units), c.limit), c.expected) << c.name;
  }
}

TEST(utf16Pieces, aLongTextOfPairsIsHandedOverWhole) {
  // Pairs at even and at odd positions: the limit falls inside a pair in one of them.
  for (const std::u16string lead : {u"", u"a"}) {
    // Without a lead the text is 20000 units, cut as 8192, 8192 and 3616. With "a" in front, unit
    // 8191 is a high half, so the first piece shrinks to 8191.
    std::u16string text = lead;
    for (int i = 0; i < 10000; ++i) text += u"\U0001F600";
    std::u16string_view rest(text);
    std::u16string joined;
    while (!rest.empty()) {
      const std::size_t length = utf16PieceLength(rest, 8192);
      // A zero length would leave rest unchanged and loop forever, and would make length - 1 wrap
      // around in the next line.
      ASSERT_GT(length, 0u);
      const char16_t last = rest[length - 1];
      // The text holds whole pairs only, so a high half at the end of a piece always means its
      // partner went into the next one.
      EXPECT_FALSE(last >= 0xD800 && last <= 0xDBFF) << "a piece ends inside a pair";
      joined += rest.substr(0, length);
      rest.remove_prefix(length);
    }
    EXPECT_EQ(joined, text);
  }
}

}  // namespace
}  // namespace tovrel
