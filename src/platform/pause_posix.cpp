// A short wait on POSIX systems: nanosleep, which waits to within the timer's slack (some tens
// of microseconds on Linux).
#include <cerrno>
#include <ctime>

#include "platform/pause.h"

namespace tovrel::platform {

void pauseBriefly(std::chrono::microseconds span) {
  if (span.count() <= 0) return;
  timespec left{};
  left.tv_sec = std::time_t(span.count() / 1000000);
  left.tv_nsec = long(span.count() % 1000000) * 1000;
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace tovrel::platform
