#pragma once
// Files: their status, reading them, removing them, and the questions answered from the status.
// files_posix.cpp and files_windows.cpp implement it; CMake picks one. Texts are UTF-8.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/result.h"

namespace tovrel::platform {

struct pathStatus {
  bool exists = false;  // the status could be read (symbolic links followed)
  bool isDirectory = false;
  std::uint64_t size = 0;
  bool isRegular = false;  // a plain file on disk: not a pipe, device or other special file
  // Why the status could not be read of a path that may be there (no right to search its
  // directory, a loop of links); empty when it exists, or when nothing is there.
  std::string unreadable = {};
};
pathStatus statusOf(const std::string& path);

/// What tells one state of a file from another: which file it is (its device and its number
/// there), its size, and when its contents and its status last changed. A file written over in
/// place keeps its number but not its times; one renamed over it is another file.
struct fileVersion {
  std::uint64_t device = 0;
  std::uint64_t number = 0;
  std::uint64_t size = 0;
  std::int64_t written = 0;  // the last write of the contents, in the system's own units
  std::int64_t changed = 0;  // the last change of the contents or the status, likewise
  bool isRegular = false;    // a plain file on disk: not a pipe, device or other special file
  bool operator==(const fileVersion&) const = default;
};

/// A file opened for reading, closed when the object goes away.
class readableFile {
 public:
  readableFile() = default;
  readableFile(readableFile&& other) noexcept;
  readableFile& operator=(readableFile&& other) noexcept;
  readableFile(const readableFile&) = delete;
  readableFile& operator=(const readableFile&) = delete;
  ~readableFile();

  /// Opens `path`, which may also be a pipe or a device; a failure's error reads
  /// "open PATH: reason". Opening a named pipe waits for its writer.
  status open(const std::string& path);
  /// Opens `path` again as the plain file on disk it was: without the look for a named pipe
  /// that `open` makes before it opens, and failing ("open PATH: not a plain file") for what
  /// is not, or no longer, a plain file, which could not be read again as it was.
  status reopenPlain(const std::string& path);
  bool isOpen() const;
  /// The version of the open file, whatever its name now names; a failure's error names the
  /// call and the reason.
  result<fileVersion> version() const;
  /// Whether the last failed open failed for want of a free descriptor.
  bool outOfDescriptors() const { return outOfDescriptors_; }
  void close();
  /// Reads up to `size` bytes at `offset`; the count, 0 at the end. Only files on disk can be
  /// read at an offset; such reads share no file position, so threads may make them at once.
  result<std::size_t> readAt(std::uint64_t offset, char* buffer, std::size_t size) const;
  /// Reads up to `size` bytes from where the last read ended, waiting for a pipe or device to
  /// give some; the count, 0 at the end.
  result<std::size_t> readNext(char* buffer, std::size_t size) const;

 private:
  std::intptr_t handle_ = -1;
  bool outOfDescriptors_ = false;
};

/// Deletes a file; a failure's error reads "remove PATH: reason".
status removeFile(const std::string& path);

/// Whether the status of `path` can be read (symbolic links followed); `status` receives it.
bool isExists(const std::string& path, pathStatus& status);

/// Whether `path` exists and is not a directory.
bool isFile(const std::string& path);

}  // namespace tovrel::platform
