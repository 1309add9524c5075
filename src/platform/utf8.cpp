// The UTF-8 facts come from utf8proc; only the reading of encoded surrogates is our own.

#include "platform/utf8.h"

#include <utf8proc.h>

namespace tovrel {
namespace {

constexpr char32_t replacementCharacter = 0xFFFD;

/// Whether `text` starts with the three-byte form of a surrogate, ED A0..BF 80..BF.
bool startsWithEncodedSurrogate(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  return text.size() >= 3 && byte(0) == 0xED && byte(1) >= 0xA0 && byte(1) <= 0xBF &&
         (byte(2) & 0xC0) == 0x80;
}

}  // namespace

utf8Sequence decodeUtf8(std::string_view text, std::size_t at, encodedSurrogates surrogates) {
  const std::string_view rest = text.substr(at);
  utf8proc_int32_t codePoint = 0;
  const utf8proc_ssize_t length =
      utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(rest.data()),
                       static_cast<utf8proc_ssize_t>(rest.size()), &codePoint);
  if (length > 0) return {static_cast<char32_t>(codePoint), static_cast<std::size_t>(length), true};
  if (surrogates == encodedSurrogates::accepted && startsWithEncodedSurrogate(rest)) {
    const char32_t second = static_cast<unsigned char>(rest[1]) & 0x3F;
    const char32_t third = static_cast<unsigned char>(rest[2]) & 0x3F;
    return {0xD000 | (second << 6) | third, 3, true};
  }
  return {replacementCharacter, 1, false};
}

void appendUtf16(std::u16string& out, char32_t codePoint) {
  if (codePoint < 0x10000) {
    out += static_cast<char16_t>(codePoint);
    return;
  }
  const char32_t offset = codePoint - 0x10000;
  out += static_cast<char16_t>(0xD800 + (offset >> 10));
  out += static_cast<char16_t>(0xDC00 + (offset & 0x3FF));
}

}  // namespace tovrel
