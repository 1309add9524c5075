#pragma once
// The chunked framing of an HTTP/1.1 reply body, taken apart as the body arrives. libcurl hands
// the body over as sent (its transfer decoding is off), so that the end of the last chunk shows
// when the reply is whole, as a Content-Length does: libcurl's own decoding gives no sign of it.
// As lenient as libcurl's reader of the same bytes: a size line's extension and blanks, a bare
// LF for a CRLF and trailer fields are passed over.

#include <cstdint>
#include <string>
#include <string_view>

namespace tovrel {

struct chunkedReply {
  enum class part {
    size,          // the hexadecimal digits of a chunk's size
    sizeLine,      // the rest of the size line, up to its LF
    data,          // `left` bytes of a chunk's data
    dataEnd,       // the CRLF after a chunk's data
    trailerStart,  // the start of a trailer line, or of the blank line that ends the body
    trailerLine,   // the rest of a trailer line
    lastLine,      // the LF of the blank line that ends the body
    ended,         // the body has ended
    broken,        // the framing is broken, for good
  };
  part at = part::size;
  std::uint64_t left = 0;  // the size read so far, then the chunk's bytes still to come
  int digits = 0;          // of the size line being read
};

/// Appends the data of `raw`, the next bytes of the chunked body, to `data`. False once the
/// framing is broken; bytes after the body's end are not data.
bool unchunk(chunkedReply& body, std::string_view raw, std::string& data);

/// Whether the last chunk and the trailer after it have come.
inline bool hasEnded(const chunkedReply& body) { return body.at == chunkedReply::part::ended; }

}  // namespace tovrel
