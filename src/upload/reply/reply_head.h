#pragma once
// What a reply's header lines say that tovrel uses: the reason phrase of the status line and
// the content type, encoding and length, whether the body comes in chunks, the redirect's
// location, gathered line by line as libcurl hands them over.

#include <optional>
#include <string>
#include <string_view>

namespace tovrel {

struct replyHead {
  std::string reason;           // the status line's reason phrase; HTTP/2 sends none
  std::string contentType;      // as sent, without surrounding blanks
  std::string contentEncoding;  // lower case, without surrounding blanks
  std::optional<unsigned long long> contentLength;
  bool chunked = false;   // the body comes in chunks (Transfer-Encoding), whose framing ends it
  bool bodyless = false;  // the status (204, 304) has no body, whatever the headers say
  std::string location;   // as sent, without surrounding blanks
  bool interim = false;   // the status line is of a 1xx reply, which another reply follows
  bool complete = false;  // the blank line after the headers of a final reply came
};

/// Takes one header line (with or without its line break). A status line starts a new head,
/// as each interim reply and each redirect hop has its own.
void takeHeaderLine(replyHead& head, std::string_view line);

}  // namespace tovrel
