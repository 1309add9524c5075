// The processors a process may run on, on POSIX systems: its affinity mask where the system has
// one (Linux), else the processors online.
#include <sched.h>
#include <unistd.h>

#include <thread>

#include "platform/processors.h"

namespace tovrel::platform {

std::size_t usableProcessors() {
#ifdef CPU_COUNT
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (sched_getaffinity(0, sizeof mask, &mask) == 0 && CPU_COUNT(&mask) > 0) {
    return std::size_t(CPU_COUNT(&mask));
  }
#endif
  const unsigned online = std::thread::hardware_concurrency();
  return online > 0 ? online : 1;
}

}  // namespace tovrel::platform
