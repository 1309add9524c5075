/*
 * Counts bytes taken against a fixed limit in one atomic, without a mutex.
 */
#include "upload/body/kept_memory.h"

namespace tovrel {

bool keptMemory::take(std::uint64_t bytes) {
  std::uint64_t now = taken_.load(std::memory_order_relaxed);
  do {
    // Subtracting cannot wrap as `now + bytes` could: limit 64, 60 taken, 5 more fails since 60 >
    // 59.
    if (bytes > limit_ || now > limit_ - bytes) return false;
  } while (!taken_.compare_exchange_weak(now, now + bytes, std::memory_order_relaxed));
  return true;
}

void keptMemory::giveBack(std::uint64_t bytes) {
  taken_.fetch_sub(bytes, std::memory_order_relaxed);
}

keptMemory& allKeptMemory() {
  static keptMemory allowance(allKeptMemoryLimit);
  return allowance;
}

}  // namespace tovrel
