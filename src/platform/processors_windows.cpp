// The processors a process may run on, on Windows: those of its affinity mask, else those the
// system reports.
#include <bitset>
#include <thread>

#include "platform/processors.h"
#include "platform/windows_api.h"

namespace tovrel::platform {

std::size_t usableProcessors() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) != 0 && process != 0) {
    return std::bitset<sizeof(DWORD_PTR) * 8>(process).count();
  }
  const unsigned online = std::thread::hardware_concurrency();
  return online > 0 ? online : 1;
}

}  // namespace tovrel::platform
