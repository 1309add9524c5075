#include "upload/reply/gzip_reply.h"

#include <zlib.h>

namespace tovrel {

struct gzipState {
  z_stream stream{};
  bool ready = false;

  gzipState() {
    // 16 + 15: a gzip wrapper (and no other) around a deflate stream with any window size.
    ready = inflateInit2(&stream, 16 + MAX_WBITS) == Z_OK;
  }
  gzipState(const gzipState&) = delete;
  gzipState& operator=(const gzipState&) = delete;
  ~gzipState() {
    if (ready) inflateEnd(&stream);
  }
};

gzipReply::gzipReply() : state(std::make_unique<gzipState>()) {}
gzipReply::~gzipReply() = default;

namespace {

platform::result<bool> failWith(gzipReply& reply, const std::string& reason) {
  reply.decodable = {"the gzip-encoded reply cannot be decoded: " + reason};
  return {false, reply.decodable.error};
}

std::string zlibReason(const z_stream& stream, const char* fallback) {
  return stream.msg != nullptr ? stream.msg : fallback;
}

}  // namespace

platform::result<bool> inflateMore(gzipReply& reply, std::string_view data, std::string& out,
                                   std::size_t limit) {
  if (!reply.decodable) return {false, reply.decodable.error};
  gzipState& state = *reply.state;
  if (!state.ready) return failWith(reply, "out of memory");
  z_stream& stream = state.stream;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  unsigned char buffer[16384];
  while (stream.avail_in > 0) {
    stream.next_out = buffer;
    stream.avail_out = sizeof buffer;
    const int result = inflate(&stream, Z_NO_FLUSH);
    const std::size_t produced = sizeof buffer - stream.avail_out;
    if (out.size() + produced > limit) return {false, {}};
    out.append(reinterpret_cast<const char*>(buffer), produced);
    reply.atMemberEnd = false;
    if (result == Z_STREAM_END) {
      // Another member may follow; each starts with its own header.
      ++reply.members;
      reply.atMemberEnd = true;
      if (inflateReset(&stream) != Z_OK) return failWith(reply, "resetting the decoder failed");
    } else if (result == Z_DATA_ERROR) {
      return failWith(reply, zlibReason(stream, "invalid data"));
    } else if (result == Z_MEM_ERROR) {
      return failWith(reply, "out of memory");
    } else if (result != Z_OK && result != Z_BUF_ERROR) {
      return failWith(reply, zlibReason(stream, "decoder error"));
    }
  }
  return {true, {}};
}

platform::status checkGzipEnd(const gzipReply& reply) {
  if (!reply.decodable) return reply.decodable;
  if (!reply.atMemberEnd) return {"the gzip-encoded reply was cut short: it ends inside a member"};
  return {};
}

}  // namespace tovrel
