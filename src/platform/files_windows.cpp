// File status, reading and removing on Windows.
#include <fcntl.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/call_error_text.h"
#include "platform/descriptors.h"
#include "platform/error_text_windows.h"
#include "platform/files.h"
#include "platform/handle_windows.h"
#include "platform/text_windows.h"
#include "platform/windows_api.h"
#include "platform/windows_path_text.h"

namespace tovrel::platform {

using namespace detail;

pathStatus statusOf(const std::string& path) {
  const std::wstring wide = systemPath(path);
  // Opening a named pipe connects to it, which would take the one client a pipe may serve before
  // the pipe is read. Waiting for an instance tells whether it is there without connecting: one
  // that stays busy for the wait is there too.
  if (const std::u16string pipe = namedPipeWaitName(units(wide)); !pipe.empty()) {
    const std::wstring waitName(pipe.begin(), pipe.end());
    if (::WaitNamedPipeW(waitName.c_str(), 1) || ::GetLastError() == ERROR_SEM_TIMEOUT) {
      return {true, false, 0, false};
    }
    return {};
  }
  // Opening follows symbolic links and junctions to what they name; backup semantics are
  // needed to open a directory, and no access right is asked for beyond the attributes.
  const ownedHandle file(::CreateFileW(
      wide.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (file.valid()) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (::GetFileInformationByHandle(file.get(), &information)) {
      const bool directory = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      return {true, directory,
              (std::uint64_t(information.nFileSizeHigh) << 32) | information.nFileSizeLow,
              !directory && ::GetFileType(file.get()) == FILE_TYPE_DISK};
    }
  }
  // Some files cannot be opened at all (the paging file, for one); their directory entry still
  // tells what they are. Not so for a link that could not be followed (its target is missing):
  // its entry is the link's own.
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) return {};
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return {};
  const bool directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return {true, directory, (std::uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow,
          !directory};
}

readableFile::readableFile(readableFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)) {}

readableFile& readableFile::operator=(readableFile&& other) noexcept {
  if (this != &other) {
    ownedHandle(reinterpret_cast<HANDLE>(handle_)).reset();
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

readableFile::~readableFile() { ownedHandle(reinterpret_cast<HANDLE>(handle_)).reset(); }

status readableFile::open(const std::string& path) {
  close();
  outOfDescriptors_ = false;
  // Others may go on reading, writing, renaming and deleting the file; the upload reads what
  // is there. Asking for less would fail when an editor holds the file open with delete sharing,
  // and would stop it from replacing the file while the upload runs.
  const HANDLE file = ::CreateFileW(systemPath(path).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    outOfDescriptors_ = isDescriptorShortage(long(code));
    return {callError("open", path, code)};
  }
  handle_ = reinterpret_cast<std::intptr_t>(file);
  return {};
}

// Opening takes one call here, which never waits for a pipe's other end; anything but a file on
// disk (a pipe, a console, a device) is refused once it is open.
status readableFile::reopenPlain(const std::string& path) {
  if (status opened = open(path); !opened) return opened;
  if (::GetFileType(reinterpret_cast<HANDLE>(handle_)) == FILE_TYPE_DISK) return {};
  close();
  return {callErrorText("open", path, "not a plain file")};
}

bool readableFile::isOpen() const { return handle_ != -1; }

result<fileVersion> readableFile::version() const {
  const HANDLE file = reinterpret_cast<HANDLE>(handle_);
  // A pipe or a console has no number or times; it is simply not a file on disk.
  if (::GetFileType(file) != FILE_TYPE_DISK) return {};
  BY_HANDLE_FILE_INFORMATION information{};
  if (!::GetFileInformationByHandle(file, &information)) {
    return {{}, "GetFileInformationByHandle: " + reasonOf(::GetLastError())};
  }
  // The change time, which no program can set back, is only in the basic information.
  FILE_BASIC_INFO basic{};
  if (!::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic)) {
    return {{}, "GetFileInformationByHandleEx: " + reasonOf(::GetLastError())};
  }
  const auto joined = [](DWORD high, DWORD low) { return (std::uint64_t(high) << 32) | low; };
  fileVersion version;
  version.device = information.dwVolumeSerialNumber;
  version.number = joined(information.nFileIndexHigh, information.nFileIndexLow);
  version.size = joined(information.nFileSizeHigh, information.nFileSizeLow);
  version.written = basic.LastWriteTime.QuadPart;
  version.changed = basic.ChangeTime.QuadPart;
  version.isRegular = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  return {version, {}};
}

void readableFile::close() {
  ownedHandle(reinterpret_cast<HANDLE>(std::exchange(handle_, -1))).reset();
}

result<std::size_t> readableFile::readAt(std::uint64_t offset, char* buffer,
                                         std::size_t size) const {
  return readAtOffset(handle_, offset, buffer, size);
}

result<std::size_t> readableFile::readNext(char* buffer, std::size_t size) const {
  if (handle_ == -1) return {0, "ReadFile: " + reasonOf(ERROR_INVALID_HANDLE)};
  DWORD got = 0;
  const DWORD chunk = DWORD(std::min<std::size_t>(size, 1u << 30));
  if (!::ReadFile(reinterpret_cast<HANDLE>(handle_), buffer, chunk, &got, nullptr)) {
    // A pipe whose writer has gone has simply ended.
    const DWORD code = ::GetLastError();
    if (code == ERROR_HANDLE_EOF || code == ERROR_BROKEN_PIPE) return {0, {}};
    return {0, "ReadFile: " + reasonOf(code)};
  }
  return {std::size_t(got), {}};
}

status removeFile(const std::string& path) {
  if (::DeleteFileW(systemPath(path).c_str())) return {};
  return {callError("remove", path, ::GetLastError())};
}

}  // namespace tovrel::platform
