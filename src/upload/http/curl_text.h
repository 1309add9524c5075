#pragma once
// What lines of libcurl's informational text tell about a transfer.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tovrel {

/// Whether `line` is libcurl 7.88's note that a request went out on an HTTP/2 stream:
/// "Using Stream ID: 31 (easy handle 0x55d0c8a0)".
bool opensHttp2Stream(std::string_view line);

/// The id of the HTTP/2 stream `line` says a request went out on, written in decimal; nothing
/// for any other line.
std::optional<std::uint32_t> openedHttp2Stream(std::string_view line);

/// Whether `line` is libcurl 7.88's note that it went to send on an HTTP/2 stream the server had
/// closed already: "stream 5 closed".
bool findsHttp2StreamClosed(std::string_view line);

/// Whether libcurl's error text `text` says that a write to or a read from the connection failed,
/// as they do when the peer has closed or reset it: "Send failure: Broken pipe", "Recv failure:
/// Connection reset by peer", or OpenSSL's "SSL_write() error: …", "OpenSSL SSL_write: …" and
/// "OpenSSL SSL_read: …". Such a text is of the connection, not of how one stream ended; it may
/// even be of another connection, one libcurl found dead as it went to use it again and dropped
/// ("Connection 4 seems to be dead"), as a transfer keeps its first error text.
bool isConnectionFailureText(std::string_view text);

/// libcurl's number of the connection `line` says the transfer goes out on: "Re-using existing
/// connection #3 with host up.example" or "Connected to up.example (127.0.0.1) port 443 (#3)".
/// Nothing for any other line.
std::optional<long> connectionInUse(std::string_view line);

/// The last stream id of the GOAWAY frame `line` says libcurl received: "recveived GOAWAY,
/// error=0, last_stream=199", as libcurl 7.88 spells it, or with the word spelt right. Nothing
/// for any other line.
std::optional<std::uint32_t> goawayLastStream(std::string_view line);

}  // namespace tovrel
