#pragma once
// Decoding of a gzip-encoded reply body as it arrives. A gzip stream may hold several members
// one after another; their contents join into one body. The stream must end on the end of a
// member, so a reply cut short is told apart from a complete one.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/result.h"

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
  platform::status decodable;        // fails once the stream cannot be decoded, for good
};

/// Decodes `data`, the next bytes of the stream, appending to `out` without letting it grow
/// beyond `limit` bytes: whether the content stayed within `limit` (false: decoding stopped
/// there), or why the stream cannot be decoded.
platform::result<bool> inflateMore(gzipReply& reply, std::string_view data, std::string& out,
                                   std::size_t limit);

/// Fails when the stream, now at its end, is incomplete or could not be decoded, saying why.
platform::status checkGzipEnd(const gzipReply& reply);

}  // namespace tovrel
