#include "upload/reply/reply_diagnostic.h"

#include "base/utf8.h"

namespace tovrel {

namespace {

struct statusPhrase {
  long status;
  std::string_view phrase;
};

constexpr statusPhrase statusPhrases[] = {
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Content"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {511, "Network Authentication Required"},
};

constexpr std::size_t excerptCodePoints = 30;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// One code point of the excerpt: control characters and bytes that are not UTF-8 become U+FFFD,
// so the diagnostic line stays one line of valid text.
void appendPrintable(std::string& out, std::string_view body, const utf8Sequence& sequence,
                     std::size_t at) {
  const bool control = sequence.codePoint < 0x20 || sequence.codePoint == 0x7f ||
                       (sequence.codePoint >= 0x80 && sequence.codePoint < 0xa0);
  if (!sequence.valid || control) {
    out += "\xEF\xBF\xBD";
  } else {
    out.append(body.substr(at, sequence.length));
  }
}

}  // namespace

// Line breaks are left out and runs of other blanks count as one, as a page's layout says
// nothing.
std::string printableText(std::string_view body, std::size_t limit) {
  std::string excerpt;
  std::size_t taken = 0;
  std::size_t at = 0;
  while (at < body.size() && taken < limit) {
    if (body[at] == '\r' || body[at] == '\n') {
      ++at;
      continue;
    }
    if (isBlank(body[at])) {
      while (at < body.size() && isBlank(body[at])) ++at;
      if (!excerpt.empty() && at < body.size()) {
        excerpt += ' ';
        ++taken;
      }
      continue;
    }
    const utf8Sequence sequence = decodeUtf8(body, at);
    appendPrintable(excerpt, body, sequence, at);
    at += sequence.length;
    ++taken;
  }
  while (at < body.size() && isBlank(body[at])) ++at;
  if (at < body.size()) excerpt += "\xE2\x80\xA6";  // …
  return excerpt;
}

std::string_view standardReasonPhrase(long status) {
  for (const auto& entry : statusPhrases) {
    if (entry.status == status) return entry.phrase;
  }
  return {};
}

bool looksLikeJson(std::string_view body) {
  const std::size_t first = body.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return true;  // the decoder says it is empty
  const std::string_view rest = body.substr(first);
  const char c = rest.front();
  return c == '{' || c == '[' || c == '"' || c == '-' || (c >= '0' && c <= '9') ||
         rest.starts_with("true") || rest.starts_with("false") || rest.starts_with("null");
}

std::string bodyExcerpt(std::string_view body) { return printableText(body, excerptCodePoints); }

std::string undecodedReplyMessage(long status, std::string_view reason,
                                  std::string_view contentType, std::string_view body,
                                  std::string_view decoderError) {
  std::string message = "HTTP " + std::to_string(status);
  const std::string_view phrase = reason.empty() ? standardReasonPhrase(status) : reason;
  // Appended piece by piece: GCC 12 takes `" " + text` for an overlapping copy (-Wrestrict).
  if (!phrase.empty()) message.append(" ").append(printableText(phrase, 80));
  message += ": ";
  if (looksLikeJson(body)) return message + std::string(decoderError);
  message += "the reply is not an upload record (";
  message += contentType.empty() ? std::string("no content type") : printableText(contentType, 80);
  message += ", " + std::to_string(body.size()) + (body.size() == 1 ? " byte" : " bytes");
  message += ": \"" + bodyExcerpt(body) + "\")";
  return message;
}

}  // namespace tovrel
