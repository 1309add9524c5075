#include "upload/reply_head.h"

#include <charconv>

#include "base/ascii.h"

namespace tovrel {

namespace {

std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

bool isInterimStatus(std::string_view statusLine) {
  // "HTTP/1.1 100 Continue", "HTTP/2 103": the code is the second word.
  const std::size_t blank = statusLine.find(' ');
  return blank != std::string_view::npos && blank + 1 < statusLine.size() &&
         statusLine[blank + 1] == '1';
}

}  // namespace

void takeHeaderLine(replyHead& head, std::string_view line) {
  if (line.starts_with("HTTP/")) {
    head = replyHead{};
    // "HTTP/1.1 413 Request Entity Too Large": the reason is what follows the code.
    const std::size_t codeStart = line.find(' ');
    const std::size_t reasonStart =
        codeStart == std::string_view::npos ? codeStart : line.find(' ', codeStart + 1);
    if (reasonStart != std::string_view::npos) head.reason = trimmed(line.substr(reasonStart));
    head.interim = isInterimStatus(line);
    return;
  }
  const std::string_view content = trimmed(line);
  if (content.empty()) {
    head.complete = !head.interim;
    return;
  }
  const std::size_t colon = content.find(':');
  if (colon == std::string_view::npos) return;
  const std::string name = lowerAscii(std::string(trimmed(content.substr(0, colon))));
  const std::string_view value = trimmed(content.substr(colon + 1));
  if (name == "content-type") {
    head.contentType = value;
  } else if (name == "content-encoding") {
    head.contentEncoding = lowerAscii(std::string(value));
  } else if (name == "location") {
    head.location = value;
  } else if (name == "content-length") {
    unsigned long long length = 0;
    const auto parsed = std::from_chars(value.data(), value.data() + value.size(), length);
    if (parsed.ec == std::errc{} && parsed.ptr == value.data() + value.size()) {
      head.contentLength = length;
    }
  }
}

}  // namespace tovrel
