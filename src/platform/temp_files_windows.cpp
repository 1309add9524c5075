// Temporary files on Windows.
#include "platform/temp_files.h"
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

#include "platform/error_text_windows.h"
#include "platform/handle_windows.h"
#include "platform/text_windows.h"

namespace tovrel::platform {

using namespace detail;

scratchFile::~scratchFile() { ownedHandle(reinterpret_cast<HANDLE>(handle_)).reset(); }

bool scratchFile::create(std::string& error) {
  const std::string directory = temporaryDirectory();
  wchar_t name[MAX_PATH + 1] = {};
  if (directory.empty() || ::GetTempFileNameW(widen(directory).c_str(), L"tvr", 0, name) == 0) {
    error = callError("create", "temporary file in " + directory, ::GetLastError());
    return false;
  }
  // Delete-on-close takes the file away with its last handle, however the process ends.
  const HANDLE file = ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    (void)::DeleteFileW(name);
    error = callError("open", narrow(name), code);
    return false;
  }
  ownedHandle(
      reinterpret_cast<HANDLE>(std::exchange(handle_, reinterpret_cast<std::intptr_t>(file))))
      .reset();
  size_ = 0;
  return true;
}

bool scratchFile::isOpen() const { return handle_ != -1; }

bool scratchFile::append(const char* data, std::size_t size, std::string& error) {
  while (size > 0) {
    OVERLAPPED position{};
    position.Offset = DWORD(size_ & 0xFFFFFFFFu);
    position.OffsetHigh = DWORD(size_ >> 32);
    DWORD written = 0;
    const DWORD chunk = DWORD(std::min<std::size_t>(size, 1u << 30));
    if (!::WriteFile(reinterpret_cast<HANDLE>(handle_), data, chunk, &written, &position)) {
      error = callError("write", "temporary file in " + temporaryDirectory(), ::GetLastError());
      return false;
    }
    data += written;
    size -= written;
    size_ += written;
  }
  return true;
}

std::int64_t scratchFile::readAt(std::uint64_t offset, char* buffer, std::size_t size) const {
  return readAtOffset(handle_, offset, buffer, size);
}

std::string temporaryDirectory() {
  wchar_t buffer[MAX_PATH + 2];
  const DWORD length = ::GetTempPathW(DWORD(std::size(buffer)), buffer);
  if (length == 0 || length >= std::size(buffer)) return {};
  std::wstring directory(buffer, length);
  if (directory.size() > 1 && isSeparator(directory.back())) directory.pop_back();
  return narrow(directory);
}

createOutcome createExclusiveFile(const std::string& path, std::string_view contents,
                                  std::string& error) {
  // No security descriptor of our own: the file gets the default one inherited from the
  // directory, which in the user's temporary directory grants access to the user (and the
  // system and administrators) only.
  const std::wstring wide = widen(path);
  ownedHandle file(::CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    const DWORD code = ::GetLastError();
    error = callError("open", path, code);
    return code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS ? createOutcome::alreadyExists
                                                                     : createOutcome::failed;
  }
  DWORD code = 0;
  std::string_view call = "write";
  while (!contents.empty()) {
    DWORD written = 0;
    const DWORD chunk = DWORD(std::min<std::size_t>(contents.size(), 1u << 30));
    if (!::WriteFile(file.get(), contents.data(), chunk, &written, nullptr)) {
      code = ::GetLastError();
      break;
    }
    contents.remove_prefix(written);
  }
  const DWORD closeCode = file.close();
  if (code == 0 && closeCode != 0) {
    code = closeCode;
    call = "close";
  }
  if (code != 0) {
    error = callError(call, path, code);
    (void)::DeleteFileW(wide.c_str());  // a half-written file is worth nothing to the caller
    return createOutcome::failed;
  }
  return createOutcome::created;
}

}  // namespace tovrel::platform
