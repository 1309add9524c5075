#pragma once
// Temporary files: the temporary directory, a file without a name, and exclusive creation.
// temp_files_posix.cpp and temp_files_windows.cpp implement it; CMake picks one. Texts are UTF-8.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace tovrel::platform {

/// A temporary file without a name in the user's temporary directory: no other process can
/// open it, and it is gone from the disk once closed, also when the process is killed.
class scratchFile {
 public:
  scratchFile() = default;
  scratchFile(const scratchFile&) = delete;
  scratchFile& operator=(const scratchFile&) = delete;
  ~scratchFile();

  /// Creates the file; a failure's error reads "CALL PATH: reason".
  status create();
  bool isOpen() const;
  /// Writes `size` bytes after everything written so far.
  status append(const char* data, std::size_t size);
  /// Reads up to `size` bytes at `offset`; the count, 0 at the end. Threads may read at once.
  result<std::size_t> readAt(std::uint64_t offset, char* buffer, std::size_t size) const;

 private:
  std::intptr_t handle_ = -1;
  std::uint64_t size_ = 0;
};

/// The user's temporary directory; the error tells why it cannot be found.
result<std::string> temporaryDirectory();

enum class createOutcome { created, alreadyExists };
/// Creates `path` only if it does not exist yet, readable and writable by the user alone, and
/// writes `contents` to it. A failure's error names the call, the path and the system's
/// reason, and a file that was created but not fully written is removed again.
result<createOutcome> createExclusiveFile(const std::string& path, std::string_view contents);

}  // namespace tovrel::platform
