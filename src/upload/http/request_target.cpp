#include "upload/http/request_target.h"

#include <string_view>

#include "base/hex.h"

namespace tovrel {
namespace {

/// The characters a path, query or fragment may hold as they are: letters, digits, the
/// unreserved and sub-delimiter marks, ":", "@", "/" and "?".
bool isTargetCharacter(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~!$&'()*+,;=:@/?").find(c) != std::string_view::npos;
}

void appendEncoded(std::string& out, char c) {
  const auto byte = static_cast<unsigned char>(c);
  out += '%';
  out += upperHexDigits[byte >> 4];
  out += upperHexDigits[byte & 0x0f];
}

}  // namespace

std::string withEncodedTarget(const std::string& url) {
  const std::size_t separator = url.find("://");
  if (separator == std::string::npos) return url;
  const std::size_t targetStart = url.find_first_of("/?#", separator + 3);
  if (targetStart == std::string::npos) return url;

  std::string encoded = url.substr(0, targetStart);
  bool inFragment = false;
  for (std::size_t i = targetStart; i < url.size(); ++i) {
    const char c = url[i];
    const bool startsEscape =
        c == '%' && i + 2 < url.size() && isHexDigit(url[i + 1]) && isHexDigit(url[i + 2]);
    // The first "#" starts the fragment, which is never sent; any later one is text.
    const bool startsFragment = c == '#' && !inFragment;
    if (isTargetCharacter(c) || startsEscape || startsFragment) {
      encoded += c;
    } else {
      appendEncoded(encoded, c);
    }
    inFragment = inFragment || startsFragment;
  }
  return encoded;
}

}  // namespace tovrel
