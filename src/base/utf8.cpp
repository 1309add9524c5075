// The UTF-8 facts come from utf8proc; only the reading of encoded surrogates is our own.

#include "base/utf8.h"

#include <utf8proc.h>

#include "base/ascii.h"

namespace tovrel {
namespace {

// Converts text between UTF-8, UTF-16 and code points, holding no state between calls. The loops
// that need code points step through decodeUtf8, whose length is at least 1 even for a bad byte,
// so they always advance. Results are built by appendUtf8 and appendUtf16, which check no range
// and leave that to the caller.
constexpr char32_t replacementCharacter = 0xFFFD;

/// Whether `text` starts with the three-byte form of a surrogate, ED A0..BF 80..BF.
bool startsWithEncodedSurrogate(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // The size test comes first because `byte` indexes without a bounds check.
  return text.size() >= 3 && byte(0) == 0xED && byte(1) >= 0xA0 && byte(1) <= 0xBF &&
         (byte(2) & 0xC0) == 0x80;
}

}  // namespace

utf8Sequence decodeUtf8(std::string_view text, std::size_t at, encodedSurrogates surrogates) {
  // At the very end of the text `rest` is empty and the result is still an invalid byte of length
  // 1, so callers test `at` against the size first.
  const std::string_view rest = text.substr(at);
  utf8proc_int32_t codePoint = 0;
  const utf8proc_ssize_t length =
      utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(rest.data()),
                       static_cast<utf8proc_ssize_t>(rest.size()), &codePoint);
  if (length > 0) return {static_cast<char32_t>(codePoint), static_cast<std::size_t>(length), true};
  // utf8proc rejects surrogates, so they are rebuilt here: ED A0 80 gives second 0x20 and third 0,
  // hence 0xD000 | 0x800 = U+D800.
  if (surrogates == encodedSurrogates::accepted && startsWithEncodedSurrogate(rest)) {
    const char32_t second = static_cast<unsigned char>(rest[1]) & 0x3F;
    const char32_t third = static_cast<unsigned char>(rest[2]) & 0x3F;
    return {0xD000 | (second << 6) | third, 3, true};
  }
  // Taking one byte lets decoding resume at the next: a truncated E2 82 yields two invalid
  // results.
  return {replacementCharacter, 1, false};
}

void appendUtf8(std::string& out, char32_t codePoint) {
  if (codePoint < 0x80) {
    out += static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    out += static_cast<char>(0xC0 | (codePoint >> 6));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    out += static_cast<char>(0xE0 | (codePoint >> 12));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (codePoint >> 18));
    out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  }
}

std::u16string utf16FromUtf8(std::string_view text, encodedSurrogates surrogates) {
  std::u16string units;
  // Enough for any input, since no sequence yields more units than it has bytes; four bytes become
  // two units.
  units.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const utf8Sequence next = decodeUtf8(text, at, surrogates);
    appendUtf16(units, next.codePoint);
    at += next.length;
  }
  return units;
}

std::string utf8FromUtf16(std::u16string_view units) {
  std::string text;
  text.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char32_t unit = units[i];
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    if (high && i + 1 < units.size()) {
      const char32_t next = units[i + 1];
      if (next >= 0xDC00 && next <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600; the extra increment then skips the
        // low unit.
        appendUtf8(text, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
        ++i;
        continue;
      }
    }
    appendUtf8(text, unit);
  }
  return text;
}

std::size_t codePointCount(std::string_view text) {
  std::size_t count = 0;
  // A stray continuation byte adds nothing here, though repairedUtf8 turns it into a character of
  // its own.
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
  return count;
}

bool isAscii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

std::string repairedUtf8(std::string_view text) {
  std::string valid;
  valid.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const utf8Sequence sequence = decodeUtf8(text, at);
    // Valid sequences are copied byte for byte; a bad byte grows to three, so the result can
    // outgrow the reservation.
    valid.append(sequence.valid ? text.substr(at, sequence.length) : "\xEF\xBF\xBD");
    at += sequence.length;
  }
  return valid;
}

namespace {

// The count is the full length of the folding, or negative on error, so anything but 1 keeps the
// code point: ß folds to "ss" and stays ß.
char32_t simpleFold(char32_t codePoint) {
  utf8proc_int32_t folded[4];
  utf8proc_int32_t boundClass = 0;
  const utf8proc_ssize_t count = utf8proc_decompose_char(static_cast<utf8proc_int32_t>(codePoint),
                                                         folded, 4, UTF8PROC_CASEFOLD, &boundClass);
  return count == 1 ? static_cast<char32_t>(folded[0]) : codePoint;
}

}  // namespace

std::string simpleCaseFolded(std::string_view text) {
  if (isAscii(text)) return lowerAscii(text);
  std::string folded;
  for (std::size_t at = 0; at < text.size();) {
    const utf8Sequence sequence = decodeUtf8(text, at);
    // One bad byte discards everything folded so far; encoded surrogates count as bad under
    // decodeUtf8's default.
    if (!sequence.valid) return {};
    at += sequence.length;
    appendUtf8(folded, simpleFold(sequence.codePoint));
  }
  return folded;
}

void appendUtf16(std::u16string& out, char32_t codePoint) {
  if (codePoint < 0x10000) {
    out += static_cast<char16_t>(codePoint);
    return;
  }
  // U+1F600 leaves 0xF600: the upper ten bits, 0x3D, give D83D and the lower ten, 0x200, give
  // DE00.
  const char32_t offset = codePoint - 0x10000;
  out += static_cast<char16_t>(0xD800 + (offset >> 10));
  out += static_cast<char16_t>(0xDC00 + (offset & 0x3FF));
}

}  // namespace tovrel
