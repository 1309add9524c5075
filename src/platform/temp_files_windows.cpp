// Temporary files on Windows.
#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

#include "platform/error_text_windows.h"
#include "platform/handle_windows.h"
#include "platform/temp_files.h"
#include "platform/text_windows.h"
#include "platform/windows_api.h"

namespace tovrel::platform {

using namespace detail;

scratchFile::~scratchFile() { ownedHandle(reinterpret_cast<HANDLE>(handle_)).reset(); }

status scratchFile::create() {
  const std::string directory = temporaryDirectory().value;
  wchar_t name[MAX_PATH + 1] = {};
  if (directory.empty() || ::GetTempFileNameW(widen(directory).c_str(), L"tvr", 0, name) == 0) {
    return {callError("create", "temporary file in " + directory, ::GetLastError())};
  }
  // Delete-on-close takes the file away with its last handle, however the process ends.
  const HANDLE file = ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    (void)::DeleteFileW(name);
    return {callError("open", narrow(name), code)};
  }
  ownedHandle(
      reinterpret_cast<HANDLE>(std::exchange(handle_, reinterpret_cast<std::intptr_t>(file))))
      .reset();
  size_ = 0;
  return {};
}

bool scratchFile::isOpen() const { return handle_ != -1; }

status scratchFile::append(const char* data, std::size_t size) {
  while (size > 0) {
    OVERLAPPED position{};
    position.Offset = DWORD(size_ & 0xFFFFFFFFu);
    position.OffsetHigh = DWORD(size_ >> 32);
    DWORD written = 0;
    const DWORD chunk = DWORD(std::min<std::size_t>(size, 1u << 30));
    if (!::WriteFile(reinterpret_cast<HANDLE>(handle_), data, chunk, &written, &position)) {
      const DWORD code = ::GetLastError();
      return {callError("write", "temporary file in " + temporaryDirectory().value, code)};
    }
    data += written;
    size -= written;
    size_ += written;
  }
  return {};
}

result<std::size_t> scratchFile::readAt(std::uint64_t offset, char* buffer,
                                        std::size_t size) const {
  return readAtOffset(handle_, offset, buffer, size);
}

result<std::string> temporaryDirectory() {
  wchar_t buffer[MAX_PATH + 2];
  const DWORD length = ::GetTempPathW(DWORD(std::size(buffer)), buffer);
  if (length == 0) return {{}, "GetTempPath: " + reasonOf(::GetLastError())};
  if (length >= std::size(buffer)) return {{}, "GetTempPath: " + reasonOf(ERROR_BUFFER_OVERFLOW)};
  std::wstring directory(buffer, length);
  if (directory.size() > 1 && isSeparator(directory.back())) directory.pop_back();
  return {narrow(directory), {}};
}

result<createOutcome> createExclusiveFile(const std::string& path, std::string_view contents) {
  // No security descriptor of our own: the file gets the default one inherited from the
  // directory, which in the user's temporary directory grants access to the user (and the
  // system and administrators) only.
  const std::wstring wide = widen(path);
  ownedHandle file(::CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) {
      return {createOutcome::alreadyExists, {}};
    }
    return {createOutcome{}, callError("open", path, code)};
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
    (void)::DeleteFileW(wide.c_str());  // a half-written file is worth nothing to the caller
    return {createOutcome{}, callError(call, path, code)};
  }
  return {createOutcome::created, {}};
}

}  // namespace tovrel::platform
