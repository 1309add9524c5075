#include "upload/reply/reply_head.h"

#include <cstdint>
#include <optional>

#include "base/ascii.h"
#include "base/number_text.h"

namespace tovrel {

namespace {

/// What surrounds a header line's parts: blanks and the line's end.
constexpr std::string_view lineBlanks = " \t\r\n";

// "HTTP/1.1 100 Continue", "HTTP/2 103": the code is the second word.
std::string_view statusCode(std::string_view statusLine) {
  const std::size_t blank = statusLine.find(' ');
  if (blank == std::string_view::npos) return {};
  return statusLine.substr(blank + 1, 3);
}

// Whether a Transfer-Encoding value names chunked among its codings, as libcurl reads it.
bool namesChunked(std::string_view value) {
  while (!value.empty()) {
    const std::size_t comma = value.find(',');
    if (lowerAscii(std::string(trimmed(value.substr(0, comma), lineBlanks))) == "chunked") {
      return true;
    }
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

void takeHeaderLine(replyHead& head, std::string_view line) {
  if (line.starts_with("HTTP/")) {
    head = replyHead{};
    // "HTTP/1.1 413 Request Entity Too Large": the reason is what follows the code.
    const std::size_t codeStart = line.find(' ');
    const std::size_t reasonStart =
        codeStart == std::string_view::npos ? codeStart : line.find(' ', codeStart + 1);
    if (reasonStart != std::string_view::npos)
      head.reason = trimmed(line.substr(reasonStart), lineBlanks);
    const std::string_view code = statusCode(line);
    head.interim = code.starts_with('1');
    head.bodyless = code == "204" || code == "304";
    return;
  }
  const std::string_view content = trimmed(line, lineBlanks);
  if (content.empty()) {
    head.complete = !head.interim;
    return;
  }
  const std::size_t colon = content.find(':');
  if (colon == std::string_view::npos) return;
  const std::string name = lowerAscii(std::string(trimmed(content.substr(0, colon), lineBlanks)));
  const std::string_view value = trimmed(content.substr(colon + 1), lineBlanks);
  if (name == "content-type") {
    head.contentType = value;
  } else if (name == "content-encoding") {
    head.contentEncoding = lowerAscii(std::string(value));
  } else if (name == "location") {
    head.location = value;
  } else if (name == "transfer-encoding") {
    // Once named, the chunks stay, as libcurl still takes them apart after a later line.
    head.chunked = head.chunked || (!head.interim && !head.bodyless && namesChunked(value));
  } else if (name == "content-length") {
    if (const std::optional<std::uint64_t> length = decimalNumber(value)) {
      head.contentLength = *length;
    }
  }
}

}  // namespace tovrel
