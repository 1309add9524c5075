#pragma once
// All UTF-8 work: reading one code point at a time, writing code points as UTF-8 or UTF-16,
// converting between UTF-8 and UTF-16, counting, repairing and case folding.

#include <cstddef>
#include <string>
#include <string_view>

namespace tovrel {

/// What the bytes at one position of a text decode to.
struct utf8Sequence {
  char32_t codePoint;  // U+FFFD when the byte there starts no valid sequence
  std::size_t length;  // the bytes taken; 1 for an invalid byte
  bool valid;
};

/// Whether the three-byte forms of U+D800 to U+DFFF are read as code points or as invalid bytes.
enum class encodedSurrogates { rejected, accepted };

/// Decodes the sequence that starts at `text[at]`, `at` being inside the text. A byte that starts
/// no valid sequence (a stray continuation byte, a truncated sequence, an overlong form, a code
/// point above U+10FFFF, a surrogate unless accepted) is invalid on its own.
utf8Sequence decodeUtf8(std::string_view text, std::size_t at,
                        encodedSurrogates surrogates = encodedSurrogates::rejected);

/// Appends `codePoint` as UTF-8; a lone surrogate takes its three-byte form.
void appendUtf8(std::string& out, char32_t codePoint);

/// `text` as UTF-16. With `surrogates` accepted, the three-byte form of a lone surrogate becomes
/// that unit again, so that a Windows name that holds one survives the trip through UTF-8; any
/// other malformed byte becomes U+FFFD.
std::u16string utf16FromUtf8(std::string_view text, encodedSurrogates surrogates);

/// `units` as UTF-8: surrogate pairs joined, a unit that pairs with nothing in its three-byte
/// form.
std::string utf8FromUtf16(std::u16string_view units);

/// The number of code points of `text`, counting every byte that is no continuation byte.
std::size_t codePointCount(std::string_view text);

/// Whether every byte of `text` is ASCII.
bool isAscii(std::string_view text);

/// `text` with every byte that starts no valid sequence replaced by U+FFFD, so that text taken
/// from outside stays valid UTF-8.
std::string repairedUtf8(std::string_view text);

/// `text` with the simple case folding of each code point: its folding when that is one code
/// point, else the code point itself. So "SRC", "Code" or "ſrc" fold to plain letters, while
/// neither a ligature such as "ﬁ" (folding to two letters) nor the dotless ı or the dotted İ,
/// which fold to no plain i, stand in for Latin letters. Empty when `text` is not valid UTF-8.
std::string simpleCaseFolded(std::string_view text);

/// Appends `codePoint` as UTF-16: one code unit, or a surrogate pair above U+FFFF.
void appendUtf16(std::u16string& out, char32_t codePoint);

/// How many of the UTF-16 `units` to hand over in one piece of at most `limit` (at least 2):
/// all of them when they fit, else `limit`, or one less when a surrogate pair would be split
/// there. Works on any 16-bit unit type (char16_t, or wchar_t on Windows).
template <typename unit>
std::size_t utf16PieceLength(std::basic_string_view<unit> units, std::size_t limit) {
  if (units.size() <= limit) return units.size();
  const auto last = static_cast<char16_t>(units[limit - 1]);
  const auto next = static_cast<char16_t>(units[limit]);
  const bool splitsPair = last >= 0xD800 && last <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF;
  return splitsPair ? limit - 1 : limit;
}

}  // namespace tovrel
