#pragma once
// Decoding of a gzip-encoded reply body as it arrives. A gzip stream may hold several members
// one after another; their contents join into one body. The stream must end on the end of a
// member, so a reply cut short is told apart from a complete one.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace tovrel {

struct gzipState;

struct gzipReply {
  gzipReply();
  gzipReply(const gzipReply&) = delete;
  gzipReply& operator=(const gzipReply&) = delete;
  ~gzipReply();

  std::unique_ptr<gzipState> state;  // zlib's stream between calls
  bool atMemberEnd = true;           // no member begun and not yet ended
  std::size_t members = 0;           // members decoded in full
  std::string error;                 // why the stream cannot be decoded; set once, then final
};

/// Decodes `data`, the next bytes of the stream, appending to `out` without letting it grow
/// beyond `limit` bytes. False when the stream is invalid (`error` says why) or its content
/// would exceed `limit` (`error` is left empty then).
bool inflateMore(gzipReply& reply, std::string_view data, std::string& out, std::size_t limit);

/// Why the stream, now at its end, is incomplete, or "" when it ended on a member's end.
std::string gzipEndProblem(const gzipReply& reply);

}  // namespace tovrel
