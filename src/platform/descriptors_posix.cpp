// The descriptor limit on POSIX.
#include <sys/resource.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>

#include "platform/descriptors.h"

namespace tovrel::platform {

std::size_t openDescriptorLimit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;  // the usual soft limit
  // A limit too large for size_t is capped, since the cast would wrap it: with a 32-bit size_t,
  // 2^32 would become 0.
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > SIZE_MAX) return SIZE_MAX;
  return std::size_t(limit.rlim_cur);
}

bool isDescriptorShortage(long osError) { return osError == EMFILE || osError == ENFILE; }

openedSocket openSocket(int family, int type, int protocol) {
  const int handle = ::socket(family, type, protocol);
  // Descriptor 0 is valid, so `opened`, not the handle, tells success; errno is read before
  // another call can change it.
  if (handle < 0) return {0, false, isDescriptorShortage(errno)};
  return {std::uintptr_t(handle), true, false};
}

}  // namespace tovrel::platform
