// The streamed form encoding decodes back to the input, whatever the pieces it arrives in, and
// its length matches the counting pass that sets Content-Length.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/hex.h"
#include "upload/body/form_encoder.h"

namespace {

// Only the upper-case digits the encoder writes count; a lower-case one is a fault.
int hexValue(char c) {
  const std::size_t at = tovrel::upperHexDigits.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Undoes the form escaping; traps on anything an encoder must never produce.
std::string formUnescape(const std::string& text) {
  std::string plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      if (i + 2 >= text.size()) __builtin_trap();
      const int high = hexValue(text[i + 1]);
      const int low = hexValue(text[i + 2]);
      if (high < 0 || low < 0) __builtin_trap();
      plain.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else if (text[i] == '+') {
      plain.push_back(' ');
    } else {
      plain.push_back(text[i]);
    }
  }
  return plain;
}

std::string base64Decode(const std::string& text) {
  if (text.size() % 4 != 0) __builtin_trap();
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    int values[4];
    int padding = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + static_cast<std::size_t>(k)];
      if (c == '=') {
        values[k] = 0;
        ++padding;
      } else {
        if (padding > 0) __builtin_trap();
        values[k] = base64Value(c);
        if (values[k] < 0) __builtin_trap();
      }
    }
    if (padding > 2 || (padding > 0 && i + 4 != text.size())) __builtin_trap();
    const unsigned triple =
        static_cast<unsigned>(values[0] << 18 | values[1] << 12 | values[2] << 6 | values[3]);
    bytes.push_back(static_cast<char>(triple >> 16));
    if (padding < 2) bytes.push_back(static_cast<char>((triple >> 8) & 0xff));
    if (padding < 1) bytes.push_back(static_cast<char>(triple & 0xff));
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte picks the piece size, so the same content is also fed in uneven pieces.
  if (size == 0) return 0;
  const std::size_t piece = static_cast<std::size_t>(data[0]) + 1;
  const std::uint8_t* content = data + 1;
  const std::size_t contentSize = size - 1;

  tovrel::escapedBase64Encoder encoder;
  tovrel::escapedBase64Length counter;
  std::string encoded;
  std::vector<char> buffer;
  for (std::size_t offset = 0; offset < contentSize; offset += piece) {
    const std::size_t count = std::min(piece, contentSize - offset);
    buffer.resize(tovrel::escapedBase64Encoder::outputBound(count));
    encoded.append(buffer.data(), encoder.update(content + offset, count, buffer.data()));
    counter.update(content + offset, count);
  }
  char tail[16];
  encoded.append(tail, encoder.finish(tail));
  if (counter.finish() != encoded.size()) __builtin_trap();

  for (const char c : encoded) {
    const bool plain =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '%';
    if (!plain) __builtin_trap();
  }
  if (base64Decode(formUnescape(encoded)) !=
      std::string(reinterpret_cast<const char*>(content), contentSize)) {
    __builtin_trap();
  }

  const std::string text(reinterpret_cast<const char*>(content), contentSize);
  if (formUnescape(tovrel::formEscape(text)) != text) __builtin_trap();
  return 0;
}
