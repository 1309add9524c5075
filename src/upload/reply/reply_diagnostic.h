#pragma once
// The diagnostic for a reply that does not decode into an upload record. A body that looks like
// JSON keeps the decoder's reason and position; anything else (a web server's or a proxy's
// error page) is described by what it is: status, content type, size and its first characters.

#include <cstddef>
#include <string>
#include <string_view>

namespace tovrel {

/// The standard reason phrase of an HTTP status code, or "" for a code without one.
std::string_view standardReasonPhrase(long status);

/// Whether the body's first character other than white space can start a JSON value.
bool looksLikeJson(std::string_view body);

/// The first characters of `body` as printable text on one line, with "…" when cut.
std::string bodyExcerpt(std::string_view body);

/// `text` on one line as valid UTF-8, controls and bytes that are not UTF-8 replaced, at most
/// `limit` code points with "…" when cut: a server's words fit for a diagnostic line.
std::string printableText(std::string_view text, std::size_t limit);

/// "HTTP 413 Request Entity Too Large: ..." for a reply of status `status` whose body did not
/// decode. `reason` is the status line's phrase (empty over HTTP/2), `decoderError` the
/// decoder's reason.
std::string undecodedReplyMessage(long status, std::string_view reason,
                                  std::string_view contentType, std::string_view body,
                                  std::string_view decoderError);

}  // namespace tovrel
