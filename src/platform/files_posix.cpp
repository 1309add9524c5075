// File status, reading and removing on POSIX.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "platform/call_error_text.h"
#include "platform/descriptor_posix.h"
#include "platform/descriptors.h"
#include "platform/error_text_posix.h"
#include "platform/files.h"

namespace tovrel::platform {

using namespace detail;

pathStatus statusOf(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return {false, false, 0, false, reasonOf(errno)};
  }
  return {true, S_ISDIR(status.st_mode), std::uint64_t(status.st_size), S_ISREG(status.st_mode)};
}

readableFile::readableFile(readableFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)) {}

readableFile& readableFile::operator=(readableFile&& other) noexcept {
  if (this != &other) {
    fileDescriptor(int(handle_)).reset();
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

readableFile::~readableFile() { fileDescriptor(int(handle_)).reset(); }

status readableFile::open(const std::string& path) {
  close();
  outOfDescriptors_ = false;
  const auto failed = [&](std::string_view call) {
    const int code = errno;
    outOfDescriptors_ = isDescriptorShortage(code);
    return status{callError(call, path, code)};
  };
  // A named pipe is opened once, waiting for its writer. Opened without waiting, it would read
  // as empty until a writer came; and a second open could then wait for ever, as the first had
  // already let a waiting writer in, which may have written a short image and gone. Anything
  // else is opened with O_NONBLOCK, so that opening a device cannot hang; reads of it are made
  // to wait again below.
  struct stat named {};
  const bool namedPipe = ::stat(path.c_str(), &named) == 0 && S_ISFIFO(named.st_mode);
  fileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | (namedPipe ? 0 : O_NONBLOCK)));
  if (!fd.valid()) return failed("open");
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) return failed("fstat");
  if (S_ISFIFO(status.st_mode) && !namedPipe) {
    // Replaced by a named pipe between the two looks: wait for its writer after all.
    fd = fileDescriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return failed("open");
  } else if (!S_ISREG(status.st_mode) && !S_ISFIFO(status.st_mode)) {
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return failed("fcntl");
  }
  handle_ = fd.release();
  return {};
}

status readableFile::reopenPlain(const std::string& path) {
  close();
  outOfDescriptors_ = false;
  // Without O_NONBLOCK, a named pipe put under the name would make the open wait.
  fileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat status {};
  if (!fd.valid() || ::fstat(fd.get(), &status) != 0) {
    const int code = errno;
    outOfDescriptors_ = isDescriptorShortage(code);
    return {callError(fd.valid() ? "fstat" : "open", path, code)};
  }
  if (!S_ISREG(status.st_mode)) return {callErrorText("open", path, "not a plain file")};
  handle_ = fd.release();
  return {};
}

bool readableFile::isOpen() const { return handle_ >= 0; }

namespace {

// The times of a file's status, which macOS names apart from Linux.
#ifdef __APPLE__
const timespec& modified(const struct stat& status) { return status.st_mtimespec; }
const timespec& changed(const struct stat& status) { return status.st_ctimespec; }
#else
const timespec& modified(const struct stat& status) { return status.st_mtim; }
const timespec& changed(const struct stat& status) { return status.st_ctim; }
#endif

}  // namespace

result<fileVersion> readableFile::version() const {
  struct stat status {};
  if (::fstat(int(handle_), &status) != 0) return {{}, "fstat: " + reasonOf(errno)};
  const auto nanoseconds = [](const timespec& time) {
    return std::int64_t(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
  };
  return {
      {std::uint64_t(status.st_dev), std::uint64_t(status.st_ino), std::uint64_t(status.st_size),
       nanoseconds(modified(status)), nanoseconds(changed(status)), S_ISREG(status.st_mode)},
      {}};
}

void readableFile::close() { fileDescriptor(int(std::exchange(handle_, -1))).reset(); }

result<std::size_t> readableFile::readAt(std::uint64_t offset, char* buffer,
                                         std::size_t size) const {
  return readAtOffset(int(handle_), offset, buffer, size);
}

result<std::size_t> readableFile::readNext(char* buffer, std::size_t size) const {
  if (size > std::size_t(SSIZE_MAX)) size = std::size_t(SSIZE_MAX);
  while (true) {
    const ssize_t got = ::read(int(handle_), buffer, size);
    if (got >= 0) return {std::size_t(got), {}};
    if (errno != EINTR) return {0, "read: " + reasonOf(errno)};
  }
}

status removeFile(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return {};
  return {callError("remove", path, errno)};
}

}  // namespace tovrel::platform
