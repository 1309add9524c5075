#pragma once
// The bytes of a file that can only be read once (a pipe, a device, an image fetched from an
// address), kept so that they can be read again: in memory while the body's limit and the memory
// all bodies share allow it, then in a temporary file without a name, up to a total beyond which
// the file is refused.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/result.h"
#include "platform/temp_files.h"
#include "upload/body/kept_memory.h"

namespace tovrel {

/// How much of a file that can only be read once a body keeps.
struct keptLimits {
  std::size_t inMemory = 8 * 1024 * 1024;        // beyond this, in a temporary file
  std::uint64_t total = std::uint64_t(4) << 30;  // beyond this, the file is refused
  keptMemory* shared = &allKeptMemory();         // the memory kept by every body together
};

/// The kept bytes of one file, appended by one thread and then read by any number at once.
class keptBytes {
 public:
  explicit keptBytes(keptLimits limits = {}) : limits_(limits) {}
  keptBytes(const keptBytes&) = delete;
  keptBytes& operator=(const keptBytes&) = delete;
  /// Gives back the memory it kept.
  ~keptBytes();

  /// Keeps `size` more bytes; fails when they would go beyond the total or the temporary file
  /// cannot take them.
  platform::status append(const char* bytes, std::size_t size);

  /// Fails when a file of `size` bytes is more than may be kept: "it goes on beyond 4 GiB, ...".
  platform::status checkTotal(std::uint64_t size) const;

  /// The bytes kept so far.
  std::uint64_t size() const { return size_; }

  /// Reads up to `size` bytes at `offset` into `out`: the count, 0 at the end; fails when the
  /// temporary file cannot be read.
  platform::result<std::size_t> readAt(std::uint64_t offset, char* out, std::size_t size) const;

 private:
  std::size_t keepInMemory(const char* bytes, std::size_t size);
  platform::status spool();
  void dropMemory();

  keptLimits limits_;
  std::vector<std::vector<char>> blocks_;           // while in memory
  std::size_t inMemory_ = 0;                        // bytes in blocks_
  std::uint64_t allowance_ = 0;                     // of limits_.shared, taken for blocks_
  std::unique_ptr<platform::scratchFile> spooled_;  // once beyond memory
  std::uint64_t size_ = 0;
};

}  // namespace tovrel
