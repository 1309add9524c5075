#include "platform/windows_message_text.h"

namespace tovrel {

std::string withInsertsNamed(std::string_view message, std::string_view name) {
  const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  std::string named;
  std::size_t at = 0;
  while (at < message.size()) {
    const char c = message[at];
    if (c == '%' && at + 1 < message.size() && message[at + 1] == '%') {
      named += "%%";
      at += 2;
      continue;
    }
    if (c != '%' || at + 1 == message.size() || !isDigit(message[at + 1]) ||
        message[at + 1] == '0') {
      named += c;
      ++at;
      continue;
    }
    std::size_t end = at + 1;
    while (end < message.size() && end < at + 3 && isDigit(message[end])) ++end;
    // An insert may carry its printf format between exclamation marks: "%1!s!".
    if (end < message.size() && message[end] == '!') {
      const std::size_t closing = message.find('!', end + 1);
      if (closing != std::string_view::npos) end = closing + 1;
    }
    named += name;
    at = end;
  }
  return named;
}

}  // namespace tovrel
