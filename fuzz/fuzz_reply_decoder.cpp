// Any bytes from a server decode to a record or to a failure that says why, never to a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "upload/reply/reply_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const tovrel::platform::result<tovrel::apiResult> reply = tovrel::decodeReply(body);
  if (!reply && reply.error.empty()) __builtin_trap();
  return 0;
}
