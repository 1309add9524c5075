#pragma once
// The memory that the bodies of files not on disk (pipes, devices) may keep between them: each
// keeps what it read in memory while its share of this allowance lasts, and in a temporary file
// beyond it, so that a run over many pipes needs no more memory than a run over a few.

#include <atomic>
#include <cstdint>

namespace tovrel {

/// An allowance of bytes that bodies take and give back, from any thread.
class keptMemory {
 public:
  explicit keptMemory(std::uint64_t limit) : limit_(limit) {}
  keptMemory(const keptMemory&) = delete;
  keptMemory& operator=(const keptMemory&) = delete;

  /// Takes `bytes` of the allowance; false, taking nothing, when too little is left.
  bool take(std::uint64_t bytes);
  /// Gives back `bytes` taken before.
  void giveBack(std::uint64_t bytes);
  /// The bytes taken now.
  std::uint64_t taken() const { return taken_.load(std::memory_order_relaxed); }

 private:
  const std::uint64_t limit_;
  std::atomic<std::uint64_t> taken_{0};
};

/// The memory all the bodies of a run may keep together.
constexpr std::uint64_t allKeptMemoryLimit = 64 * 1024 * 1024;

/// The allowance of the whole process, allKeptMemoryLimit bytes.
keptMemory& allKeptMemory();

}  // namespace tovrel
