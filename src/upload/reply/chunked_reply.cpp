#include "upload/reply/chunked_reply.h"

#include <algorithm>

namespace tovrel {

namespace {

using part = chunkedReply::part;

// 16 hexadecimal digits fill 64 bits; libcurl takes no more either.
constexpr int mostSizeDigits = 16;

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The size line has ended: the chunk's data follows, or the trailer after the last chunk.
void endSizeLine(chunkedReply& body) { body.at = body.left == 0 ? part::trailerStart : part::data; }

}  // namespace

bool unchunk(chunkedReply& body, std::string_view raw, std::string& data) {
  std::size_t at = 0;
  while (at < raw.size() && body.at != part::ended && body.at != part::broken) {
    const char c = raw[at];
    switch (body.at) {
      case part::size:
        if (const int digit = hexValue(c); digit >= 0) {
          if (body.digits == mostSizeDigits) {
            body.at = part::broken;
            break;
          }
          body.left = body.left * 16 + std::uint64_t(digit);
          ++body.digits;
          ++at;
        } else if (body.digits == 0) {
          body.at = part::broken;
        } else if (c == '\n') {
          endSizeLine(body);
          ++at;
        } else {
          body.at = part::sizeLine;  // an extension, blanks, the CR
        }
        break;
      case part::sizeLine:
        if (c == '\n') endSizeLine(body);
        ++at;
        break;
      case part::data: {
        const std::size_t piece = std::size_t(std::min<std::uint64_t>(body.left, raw.size() - at));
        data.append(raw.substr(at, piece));
        body.left -= piece;
        at += piece;
        if (body.left == 0) body.at = part::dataEnd;
        break;
      }
      case part::dataEnd:
        if (c == '\n') {
          body = chunkedReply{};
        } else if (c != '\r') {
          body.at = part::broken;
          break;
        }
        ++at;
        break;
      case part::trailerStart:
        if (c == '\n') {
          body.at = part::ended;
        } else {
          body.at = c == '\r' ? part::lastLine : part::trailerLine;
        }
        ++at;
        break;
      case part::trailerLine:
        if (c == '\n') body.at = part::trailerStart;
        ++at;
        break;
      case part::lastLine:
        body.at = c == '\n' ? part::ended : part::broken;
        ++at;
        break;
      case part::ended:
      case part::broken:
        break;
    }
  }
  return body.at != part::broken;
}

}  // namespace tovrel
