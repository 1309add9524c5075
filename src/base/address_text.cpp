#include "base/address_text.h"

#include "base/hex.h"
#include "base/utf8.h"

namespace tovrel {

namespace {

// A terminal acts on these instead of showing them (an escape sequence can retitle or clear
// it), and an editor may start a new line at them, which splits one address into two.
bool isShownAsItIs(const utf8Sequence& sequence) {
  if (!sequence.valid) return false;
  const char32_t c = sequence.codePoint;
  const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
  const bool lineBreak = c == 0x2028 || c == 0x2029;
  return !control && !lineBreak;
}

void appendPercentEncoded(std::string& out, std::string_view bytes) {
  for (const char byte : bytes) {
    const auto value = static_cast<unsigned char>(byte);
    out += '%';
    out += upperHexDigits[value >> 4];
    out += upperHexDigits[value & 0xF];
  }
}

}  // namespace

std::string printableAddress(std::string_view address) {
  std::string out;
  out.reserve(address.size());
  std::size_t at = 0;
  while (at < address.size()) {
    const utf8Sequence sequence = decodeUtf8(address, at);
    const std::string_view bytes = address.substr(at, sequence.length);
    if (isShownAsItIs(sequence)) {
      out += bytes;
    } else {
      appendPercentEncoded(out, bytes);
    }
    at += sequence.length;
  }
  return out;
}

}  // namespace tovrel
