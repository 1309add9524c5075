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

bool scratchFile::create(std::string& error) {
  const std::string directory = temporaryDirectory();
  fileDescriptor fd;
#ifdef O_TMPFILE
  fd = fileDescriptor(::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
#endif
  if (!fd.valid()) {
    // No unnamed files here: a named one, removed at once.
    const std::string pattern = joinPath(directory, "tovrel-XXXXXX");
    std::string name = pattern;
    fd = fileDescriptor(::mkostemp(name.data(), O_CLOEXEC));
    if (!fd.valid()) {
      error = callError("create", pattern, errno);
      return false;
    }
    if (::unlink(name.c_str()) != 0) {
      error = callError("remove", name, errno);
      return false;
    }
  }
  fileDescriptor(int(std::exchange(handle_, fd.release()))).reset();
  size_ = 0;
  return true;
}

bool scratchFile::isOpen() const { return handle_ >= 0; }

bool scratchFile::append(const char* data, std::size_t size, std::string& error) {
  while (size > 0) {
    const ssize_t written =
        ::pwrite(int(handle_), data, std::min<std::size_t>(size, SSIZE_MAX), off_t(size_));
    if (written < 0) {
      if (errno == EINTR) continue;
      error = callError("write", "temporary file in " + temporaryDirectory(), errno);
      return false;
    }
    data += written;
    size -= std::size_t(written);
    size_ += std::uint64_t(written);
  }
  return true;
}

std::int64_t scratchFile::readAt(std::uint64_t offset, char* buffer, std::size_t size) const {
  return readAtOffset(int(handle_), offset, buffer, size);
}

std::string temporaryDirectory() {
  const char* directory = std::getenv("TMPDIR");
  if (directory != nullptr && directory[0] != '\0') return directory;
  return "/tmp";
}

createOutcome createExclusiveFile(const std::string& path, std::string_view contents,
                                  std::string& error) {
  fileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!file.valid()) {
    const int code = errno;
    error = callError("open", path, code);
    return code == EEXIST ? createOutcome::alreadyExists : createOutcome::failed;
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
    error = callError(call, path, code);
    (void)::unlink(path.c_str());  // a half-written file is worth nothing to the caller
    return createOutcome::failed;
  }
  return createOutcome::created;
}

}  // namespace tovrel::platform
