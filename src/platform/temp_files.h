#pragma once
// Temporary files: the temporary directory, a file without a name, and exclusive creation.
// temp_files_posix.cpp and temp_files_windows.cpp implement it; CMake picks one. Texts are UTF-8.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tovrel::platform {

/// A temporary file without a name in the user's temporary directory: no other process can
/// open it, and it is gone from the disk once closed, also when the process is killed.
class scratchFile {
 public:
  scratchFile() = default;
  scratchFile(const scratchFile&) = delete;
  scratchFile& operator=(const scratchFile&) = delete;
  ~scratchFile();

  /// Creates the file; on failure returns false and sets `error` to "CALL PATH: reason".
  bool create(std::string& error);
  bool isOpen() const;
  /// Writes `size` bytes after everything written so far; false (and `error`) on failure.
  bool append(const char* data, std::size_t size, std::string& error);
  /// Reads up to `size` bytes at `offset`; returns the count (0 at the end) or -1 on failure.
  std::int64_t readAt(std::uint64_t offset, char* buffer, std::size_t size) const;

 private:
  std::intptr_t handle_ = -1;
  std::uint64_t size_ = 0;
};

/// The user's temporary directory, or empty when it cannot be found.
std::string temporaryDirectory();

enum class createOutcome { created, alreadyExists, failed };
/// Creates `path` only if it does not exist yet, readable and writable by the user alone, and
/// writes `contents` to it. On failure `error` names the call, the path and the system's
/// reason, and a file that was created but not fully written is removed again.
createOutcome createExclusiveFile(const std::string& path, std::string_view contents,
                                  std::string& error);

}  // namespace tovrel::platform
