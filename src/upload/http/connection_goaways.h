#pragma once
// The GOAWAY frames a lane's HTTP/2 connections brought, and whether one of them says that the
// server never processed a stream. libcurl 7.88 notes a GOAWAY in the informational text of
// whichever transfer on the connection read the frame, and fails a stream it opened just before
// the frame came without saying it was refused; the lane gathers the notes of all its transfers.

#include <cstdint>
#include <map>

namespace tovrel {

/// Where a request's HTTP/2 stream went: libcurl's number of the connection (counted up from 0
/// in each connection cache, never used twice in one) and the stream's id on it.
struct http2StreamPlace {
  long connection = 0;
  std::uint32_t stream = 0;
};

/// By libcurl's number of each connection of the lane's cache, the lowest last stream id a
/// GOAWAY on it named.
struct connectionGoaways {
  std::map<long, std::uint32_t> lastStream;
};

/// Notes a GOAWAY on `connection` whose last stream id is `lastStream`. A server may send more
/// than one (a first one announcing the end, then the last stream it took); the lowest counts.
void noteGoaway(connectionGoaways& goaways, long connection, std::uint32_t lastStream);

/// Whether a GOAWAY on the stream's connection named a last stream below it: the server never
/// processed the stream (RFC 9113, section 6.8), so the request may go out again. False when no
/// GOAWAY came on that connection.
bool isBeyondGoaway(const connectionGoaways& goaways, const http2StreamPlace& place);

}  // namespace tovrel
