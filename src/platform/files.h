#pragma once
// Files: their status, reading them, removing them, and the questions answered from the status.
// files_posix.cpp and files_windows.cpp implement it; CMake picks one. Texts are UTF-8.

#include <cstddef>
#include <cstdint>
#include <string>

namespace tovrel::platform {

struct pathStatus {
  bool exists = false;  // the status could be read (symbolic links followed)
  bool isDirectory = false;
  std::uint64_t size = 0;
  bool isRegular = false;  // a plain file on disk: not a pipe, device or other special file
};
pathStatus statusOf(const std::string& path);

/// A file opened for reading, closed when the object goes away.
class readableFile {
 public:
  readableFile() = default;
  readableFile(readableFile&& other) noexcept;
  readableFile& operator=(readableFile&& other) noexcept;
  readableFile(const readableFile&) = delete;
  readableFile& operator=(const readableFile&) = delete;
  ~readableFile();

  /// Opens `path`, which may also be a pipe or a device; on failure returns false and sets
  /// `error` to "open PATH: reason". Opening a named pipe waits for its writer.
  bool open(const std::string& path, std::string& error);
  bool isOpen() const;
  /// Whether the last failed open failed for want of a free descriptor.
  bool outOfDescriptors() const { return outOfDescriptors_; }
  void close();
  /// Reads up to `size` bytes at `offset`; returns the count (0 at the end) or -1 on failure.
  /// Only files on disk can be read at an offset.
  std::int64_t readAt(std::uint64_t offset, char* buffer, std::size_t size) const;
  /// Reads up to `size` bytes from where the last read ended, waiting for a pipe or device to
  /// give some; returns the count (0 at the end) or -1 on failure.
  std::int64_t readNext(char* buffer, std::size_t size) const;

 private:
  std::intptr_t handle_ = -1;
  bool outOfDescriptors_ = false;
};

/// Deletes a file; returns false (and sets `error`) on failure.
bool removeFile(const std::string& path, std::string& error);

/// Whether the status of `path` can be read (symbolic links followed); `status` receives it.
bool isExists(const std::string& path, pathStatus& status);

/// Whether `path` exists and is not a directory.
bool isFile(const std::string& path);

}  // namespace tovrel::platform
