// Temporary files on POSIX.
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "platform/descriptor_posix.h"
#include "platform/error_text_posix.h"
#include "platform/paths.h"
#include "platform/temp_files.h"

namespace tovrel::platform {

using namespace detail;

scratchFile::~scratchFile() { fileDescriptor(int(handle_)).reset(); }

status scratchFile::create() {
  const std::string directory = temporaryDirectory().value;
  fileDescriptor fd;
#ifdef O_TMPFILE
  fd = fileDescriptor(::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
#endif
  if (!fd.valid()) {
    // No unnamed files here: a named one, removed at once.
    const std::string pattern = joinPath(directory, "tovrel-XXXXXX");
    std::string name = pattern;
    fd = fileDescriptor(::mkostemp(name.data(), O_CLOEXEC));
    if (!fd.valid()) return {callError("create", pattern, errno)};
    if (::unlink(name.c_str()) != 0) return {callError("remove", name, errno)};
  }
  fileDescriptor(int(std::exchange(handle_, fd.release()))).reset();
  size_ = 0;
  return {};
}

bool scratchFile::isOpen() const { return handle_ >= 0; }

status scratchFile::append(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written =
        ::pwrite(int(handle_), data, std::min<std::size_t>(size, SSIZE_MAX), off_t(size_));
    if (written < 0) {
      if (errno == EINTR) continue;
      return {callError("write", "temporary file in " + temporaryDirectory().value, errno)};
    }
    data += written;
    size -= std::size_t(written);
    size_ += std::uint64_t(written);
  }
  return {};
}

result<std::size_t> scratchFile::readAt(std::uint64_t offset, char* buffer,
                                        std::size_t size) const {
  return readAtOffset(int(handle_), offset, buffer, size);
}

result<std::string> temporaryDirectory() {
  const char* directory = std::getenv("TMPDIR");
  if (directory != nullptr && directory[0] != '\0') return {directory, {}};
  return {"/tmp", {}};
}

result<createOutcome> createExclusiveFile(const std::string& path, std::string_view contents) {
  fileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!file.valid()) {
    const int code = errno;
    if (code == EEXIST) return {createOutcome::alreadyExists, {}};
    return {createOutcome{}, callError("open", path, code)};
  }
  int code = 0;
  std::string_view call = "write";
  while (!contents.empty()) {
    const ssize_t written = ::write(file.get(), contents.data(), contents.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      code = errno;
      break;
    }
    contents.remove_prefix(std::size_t(written));
  }
  const int closeCode = file.close();
  if (code == 0 && closeCode != 0) {
    code = closeCode;
    call = "close";
  }
  if (code != 0) {
    (void)::unlink(path.c_str());  // a half-written file is worth nothing to the caller
    return {createOutcome{}, callError(call, path, code)};
  }
  return {createOutcome::created, {}};
}

}  // namespace tovrel::platform
