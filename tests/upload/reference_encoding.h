#pragma once
// The form's encoding of an image, written the slow and obvious way, for the fast encoder and
// the bodies built on it to be compared against: base64, then "+", "/" and "=" form-escaped.

#include <cstdint>
#include <string>

namespace tovrel::testing {

/// Plain base64 of `input`, any range of bytes (char or unsigned char).
template <typename byteRange>
std::string referenceBase64(const byteRange& input) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  std::uint32_t bits = 0;
  int bitCount = 0;
  for (const auto byte : input) {
    bits = (bits << 8) | static_cast<unsigned char>(byte);
    bitCount += 8;
    while (bitCount >= 6) {
      bitCount -= 6;
      text += alphabet[(bits >> bitCount) & 63];
    }
  }
  if (bitCount > 0) text += alphabet[(bits << (6 - bitCount)) & 63];
  while (text.size() % 4 != 0) text += '=';
  return text;
}

/// The base64 of `input` with "+", "/" and "=" form-escaped, as the form's lumvo field holds it.
template <typename byteRange>
std::string referenceEncoding(const byteRange& input) {
  std::string escaped;
  for (const char c : referenceBase64(input)) {
    escaped += c == '+' ? "%2B" : c == '/' ? "%2F" : c == '=' ? "%3D" : std::string(1, c);
  }
  return escaped;
}

}  // namespace tovrel::testing
