#pragma once
// What lines of libcurl's informational text tell about a transfer.

#include <string_view>

namespace tovrel {

/// Whether `line` is libcurl 7.88's note that a request went out on an HTTP/2 stream:
/// "Using Stream ID: 1f (easy handle 0x55d0c8a0)".
bool opensHttp2Stream(std::string_view line);

/// Whether `line` is libcurl 7.88's note that it went to send on an HTTP/2 stream the server had
/// closed already: "stream 5 closed".
bool findsHttp2StreamClosed(std::string_view line);

}  // namespace tovrel
