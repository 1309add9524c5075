#pragma once
// The header lines of an upload request, beside those libcurl writes itself (Host,
// Content-Length, Accept-Encoding, Referer).

#include <string>
#include <string_view>
#include <vector>

namespace tovrel {

/// Whether `value` can be sent as a header value: no control character other than the tab,
/// and no DEL.
bool isSendableHeaderValue(std::string_view value);

/// "Authorization: LinkToken TOKEN", with the blanks around the value left out as HTTP/1.1
/// sends them, so an empty token gives "Authorization: LinkToken".
std::string authorizationLine(std::string_view token);

/// The lines for one hop: Content-Type only when the hop carries the form, Authorization only
/// when it may go to that address. "Expect:" and "Accept:" remove libcurl's own lines, so that
/// no hop waits for a 100 Continue and nothing unasked for is sent.
std::vector<std::string> uploadHeaderLines(std::string_view token, std::string_view userAgent,
                                           bool withForm, bool withAuthorization);

}  // namespace tovrel
