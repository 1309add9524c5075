#pragma once
// An owned file descriptor and reading from one at an offset: shared by the POSIX files of the
// platform layer, not part of its interface.

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/error_text_posix.h"
#include "platform/result.h"

namespace tovrel::platform::detail {

/// An owned file descriptor, closed when the object goes away.
class fileDescriptor {
 public:
  fileDescriptor() = default;
  explicit fileDescriptor(int fd) : fd_(fd) {}
  fileDescriptor(fileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  fileDescriptor& operator=(fileDescriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  fileDescriptor(const fileDescriptor&) = delete;
  fileDescriptor& operator=(const fileDescriptor&) = delete;
  ~fileDescriptor() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset() { (void)close(); }
  /// Closes now and returns the errno of a failing close(2), or 0. The descriptor is gone
  /// either way, so a failed close is never retried.
  int close() {
    if (fd_ < 0) return 0;
    const int result = ::close(std::exchange(fd_, -1));
    return result == 0 ? 0 : errno;
  }

 private:
  int fd_ = -1;
};

/// Reads up to `size` bytes at `offset`, retrying when a signal interrupts; the count, 0 at the
/// end.
inline result<std::size_t> readAtOffset(int fd, std::uint64_t offset, char* buffer,
                                        std::size_t size) {
  if (size > std::size_t(SSIZE_MAX)) size = std::size_t(SSIZE_MAX);
  while (true) {
    const ssize_t got = ::pread(fd, buffer, size, off_t(offset));
    if (got >= 0) return {std::size_t(got), {}};
    if (errno != EINTR) return {0, "read: " + reasonOf(errno)};
  }
}

}  // namespace tovrel::platform::detail
