#pragma once
// UTF-8 read one code point at a time, and code points written as UTF-16: the conversions the
// JSON writer, the Windows clipboard hand-off and the Windows platform layer share.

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
