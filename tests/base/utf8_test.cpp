// Decoding and writing UTF-8, converting to and from UTF-16, cutting UTF-16 into pieces,
// counting, repairing and case folding.

#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tovrel {
namespace {

// Drives the text helpers with small tables of inputs and exact results, which many of the tests
// walk in a loop, printing the row's name or code point when one differs. These loops compare with
// EXPECT, so a failing row doesn't hide the rows after it. Non-ASCII text is spelled with escapes,
// which keeps the tested units independent of the source file's encoding. The tests share no state
// and can run in any order.
struct decodeCase {
  const char* name;
  std::string text;
  // Decides whether the three-byte form of U+D800 to U+DFFF counts as a sequence or as an invalid
  // byte.
  encodedSurrogates surrogates;
  // Filled in as code point, bytes consumed, validity.
  utf8Sequence expected;
};

// An invalid start consumes one byte, so a caller that advances by length meets the next byte
// afresh: E4 B8 gives length 1, not 2. U+FFFD present in the input is valid with length 3, so the
// code point alone doesn't reveal a failure.
TEST(baseUtf8, decodesOneSequenceOrOneInvalidByte) {
  const auto rejected = encodedSurrogates::rejected;
  const auto accepted = encodedSurrogates::accepted;
  // E9 93 BE carries the bits 9, 0x13 and 0x3E: 0x9000 + 0x4C0 + 0x3E = 0x94FE. C0 AF would give
  // 0x2F, which has a one-byte form, so it is overlong and refused.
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

TEST(baseUtf8, decodesFromThePositionGiven) {
  // The position is a byte offset: 1 skips the a and lands on C3.
  const utf8Sequence got = decodeUtf8("a\xC3\xA9", 1);
  EXPECT_EQ(got.codePoint, char32_t(0xE9));
  EXPECT_EQ(got.length, 2u);
}

// Values below 0x10000 give one unit, a surrogate included. For 0x1F600, taking off 0x10000 leaves
// 0xF600; its upper bits 0x3D and lower ten bits 0x200 give D83D DE00.
TEST(baseUtf8, appendsUtf16CodeUnits) {
  const std::vector<std::pair<char32_t, std::u16string>> cases = {
      {U'a', u"a"},
      {0xFFFD, u"\xFFFD"},
      {0xD800, std::u16string(1, char16_t(0xD800))},
      {0x10000, u"\xD800\xDC00"},
      {0x1F600, u"\xD83D\xDE00"},
      {0x10FFFF, u"\xDBFF\xDFFF"},
  };
  for (const auto& [codePoint, expected] : cases) {
    // Starts non-empty so that overwriting instead of appending would fail.
    std::u16string out = u"x";
    appendUtf16(out, codePoint);
    EXPECT_EQ(out, u"x" + expected) << "U+" << std::hex << unsigned(codePoint);
  }
}

struct pieceCase {
  const char* name;
  std::u16string units;
  // Limit and result count UTF-16 units, so a pair counts as two.
  std::size_t limit;
  std::size_t expected;
};

// The cut moves back by one only when it would separate a high surrogate from its low one. In abc,
// pair, e the high half is at index 3 and the low half at 4, so limit 4 gives 3. A lone surrogate
// on either side of the cut doesn't move it.
TEST(baseUtf16Pieces, endBeforeASurrogatePairThatWouldBeSplit) {
  const std::u16string pair = u"\U0001F600";
  const char16_t high = pair[0];
  const char16_t low = pair[1];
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

TEST(baseUtf16Pieces, aLongTextOfPairsIsHandedOverWhole) {
  // Pairs at even and at odd positions: the limit falls inside a pair in one of them.
  for (const std::u16string lead : {u"", u"a"}) {
    std::u16string text = lead;
    for (int i = 0; i < 10000; ++i) text += u"\U0001F600";
    // A view into text, which must therefore stay unchanged while the loop runs.
    std::u16string_view rest(text);
    std::u16string joined;
    while (!rest.empty()) {
      // With the lead a, index 8191 holds a high surrogate, so the first piece is 8191 units long;
      // without it the first piece is the full 8192.
      const std::size_t length = utf16PieceLength(rest, 8192);
      // Must stop the test: a zero length would index before the view and the loop would never
      // end.
      ASSERT_GT(length, 0u);
      const char16_t last = rest[length - 1];
      EXPECT_FALSE(last >= 0xD800 && last <= 0xDBFF) << "a piece ends inside a pair";
      joined += rest.substr(0, length);
      rest.remove_prefix(length);
    }
    EXPECT_EQ(joined, text);
  }
}

struct conversionCase {
  const char* name;
  std::string utf8;
  std::u16string utf16;
};

TEST(baseUtf8, convertsToUtf16AndBackUnchanged) {
  // Some literals are split before a b or d because a hex escape takes in every hex digit that
  // follows it.
  const std::vector<conversionCase> cases = {
      {"empty", "", u""},
      {"ascii", "shot.png", u"shot.png"},
      {"two and three bytes", "caf\xC3\xA9 \xE9\x93\xBE", u"caf\u00E9 \u94FE"},
      {"a pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"lone high surrogate",
       "a\xED\xA0\x80"
       "b",
       std::u16string(u"a") + char16_t(0xD800) + u"b"},
      {"lone low surrogate last", "a\xED\xBF\xBF", std::u16string(u"a") + char16_t(0xDFFF)},
  };
  for (const conversionCase& c : cases) {
    EXPECT_EQ(utf16FromUtf8(c.utf8, encodedSurrogates::accepted), c.utf16) << c.name;
    EXPECT_EQ(utf8FromUtf16(c.utf16), c.utf8) << c.name;
  }
}

// Replacement goes byte by byte, not once per broken run, so the three bytes of a rejected
// surrogate give three U+FFFD.
TEST(baseUtf8, malformedBytesBecomeTheReplacementCharacter) {
  EXPECT_EQ(utf16FromUtf8("a\xFF"
                          "b\xC3",
                          encodedSurrogates::accepted),
            u"a\uFFFDb\uFFFD");
  EXPECT_EQ(utf16FromUtf8("\xED\xA0\x80", encodedSurrogates::rejected), u"\uFFFD\uFFFD\uFFFD");
  // repairedUtf8 takes no surrogate choice and replaces encoded surrogates too. The text can grow,
  // since one bad byte becomes the three bytes EF BF BD.
  EXPECT_EQ(repairedUtf8("ok \xC3\xA9 \xFF\xC3 \xED\xA0\x80!"),
            "ok \xC3\xA9 \xEF\xBF\xBD\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD!");
  EXPECT_EQ(repairedUtf8("plain"), "plain");
}

TEST(baseUtf8, countsCodePointsAndTellsAscii) {
  EXPECT_EQ(codePointCount(""), 0u);
  EXPECT_EQ(codePointCount("src"), 3u);
  EXPECT_EQ(codePointCount("\xC5\xBFrc"), 3u);
  EXPECT_EQ(codePointCount("\xF0\x9F\x98\x80!"), 2u);
  EXPECT_TRUE(isAscii("Code 0\x7F"));
  EXPECT_FALSE(isAscii("caf\xC3\xA9"));
}

struct foldCase {
  const char* name;
  std::string text;
  std::string folded;
};

// A code point whose full folding needs several, such as the ligature or the dotted capital I,
// stays as it is. The byte length may still change: long s shrinks from two bytes to one. One
// invalid byte empties the whole result.
TEST(baseUtf8, simpleCaseFoldingKeepsOneCodePointEach) {
  const std::vector<foldCase> cases = {
      {"ascii capitals", "SRC Code", "src code"},
      {"long s", "\xC5\xBFrc", "src"},
      {"capital with accent", "\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
      {"ligature stays", "\xEF\xAC\x81le", "\xEF\xAC\x81le"},
      {"dotted capital I stays",
       "\xC4\xB0"
       "d",
       "\xC4\xB0"
       "d"},
      {"dotless i stays",
       "\xC4\xB1"
       "d",
       "\xC4\xB1"
       "d"},
      {"invalid is empty", "S\xFFRC", ""},
  };
  for (const foldCase& c : cases) EXPECT_EQ(simpleCaseFolded(c.text), c.folded) << c.name;
}

}  // namespace
}  // namespace tovrel
