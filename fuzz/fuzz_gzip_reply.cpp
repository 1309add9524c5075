// Any bytes from a server, handed over in any pieces, inflate within the limit or fail with a
// reason, never crash; the same stream gives the same body however it is split.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "upload/reply/gzip_reply.h"

namespace {

constexpr std::size_t limit = 1 << 20;

struct outcome {
  bool ok = true;
  std::string body;
  std::string endProblem;
};

outcome inflateInPieces(std::string_view stream, std::size_t piece) {
  tovrel::gzipReply reply;
  outcome result;
  for (std::size_t at = 0; at < stream.size() && result.ok; at += piece) {
    const tovrel::platform::result<bool> fits =
        tovrel::inflateMore(reply, stream.substr(at, piece), result.body, limit);
    result.ok = fits && fits.value;
  }
  if (result.body.size() > limit) __builtin_trap();
  result.endProblem = result.ok ? tovrel::checkGzipEnd(reply).error : reply.decodable.error;
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte chooses how the rest is split.
  const std::size_t piece = std::size_t(data[0] % 32) + 1;
  const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);
  const outcome whole = inflateInPieces(stream, stream.size() + 1);
  const outcome split = inflateInPieces(stream, piece);
  if (whole.ok != split.ok || whole.endProblem != split.endProblem) __builtin_trap();
  if (whole.ok && whole.body != split.body) __builtin_trap();
  return 0;
}
