// Temporary files on Windows.
#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <utility>

#include "platform/error_text_windows.h"
#include "platform/handle_windows.h"
#include "platform/paths.h"
#include "platform/temp_files.h"
#include "platform/text_windows.h"
#include "platform/windows_api.h"

namespace tovrel::platform {

using namespace detail;

scratchFile::~scratchFile() { ownedHandle(reinterpret_cast<HANDLE>(handle_)).reset(); }

status scratchFile::create() {
  const result<std::string> directory = temporaryDirectory();
  if (!directory) return {"create temporary file: " + directory.error};
  // A name of our own rather than GetTempFileName's, which takes no directory longer than
  // MAX_PATH; a name already taken is tried again with the next.
  std::random_device seed;
  std::mt19937 generator(seed());
  std::uniform_int_distribution<unsigned> digits(0, 0xFFFFFFFFu);
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[20];
    std::snprintf(name, sizeof name, "tvr%08x.tmp", digits(generator));
    const std::string path = joinPath(directory.value, name);
    // Delete-on-close takes the file away with its last handle, however the process ends.
    const HANDLE file =
        ::CreateFileW(systemPath(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                      CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) continue;
      return {callError("create", path, code)};
    }
    ownedHandle(
        reinterpret_cast<HANDLE>(std::exchange(handle_, reinterpret_cast<std::intptr_t>(file))))
        .reset();
    size_ = 0;
    return {};
  }
  return {"create temporary file in " + directory.value + ": every name tried is taken"};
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
  // TEMP may be longer than MAX_PATH: the call tells how large a buffer it needs.
  std::wstring directory(MAX_PATH + 2, L'\0');
  while (true) {
    const DWORD length = ::GetTempPathW(DWORD(directory.size()), directory.data());
    if (length == 0) return {{}, "GetTempPath: " + reasonOf(::GetLastError())};
    if (length < directory.size()) {
      directory.resize(length);
      break;
    }
    directory.resize(length + 1);  // too small: `length` may or may not count the null
  }
  if (directory.size() > 1 && isSeparator(directory.back())) directory.pop_back();
  return {narrow(directory), {}};
}

result<createOutcome> createExclusiveFile(const std::string& path, std::string_view contents) {
  // No security descriptor of our own: the file gets the default one inherited from the
  // directory, which in the user's temporary directory grants access to the user (and the
  // system and administrators) only.
  const std::wstring wide = systemPath(path);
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
