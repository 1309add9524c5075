// The descriptor limit on POSIX.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/descriptors.h"

namespace tovrel::platform {

std::size_t openDescriptorLimit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;  // the usual soft limit
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > SIZE_MAX) return SIZE_MAX;
  return std::size_t(limit.rlim_cur);
}

bool isDescriptorShortage(long osError) { return osError == EMFILE || osError == ENFILE; }

bool isOutOfDescriptors() {
  // Standard input is always open (see prepareProcess), so a copy of it is a free probe.
  const int probe = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
  if (probe < 0) return isDescriptorShortage(errno);
  ::close(probe);
  return false;
}

}  // namespace tovrel::platform
