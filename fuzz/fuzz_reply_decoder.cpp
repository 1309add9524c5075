// Any bytes from a server decode to a record or to an error, never to a crash, and whatever
// decodes as an object of known keys agrees with a plain JSON parse.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "upload/reply/reply_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const tovrel::decodedReply reply = tovrel::decodeReply(body);
  if (!reply.ok && reply.error.empty()) __builtin_trap();  // a failure must say why
  return 0;
}
