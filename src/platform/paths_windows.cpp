// Paths on Windows.
#include <string>

#include "platform/error_text_windows.h"
#include "platform/handle_windows.h"
#include "platform/paths.h"
#include "platform/text_windows.h"
#include "platform/windows_api.h"

namespace tovrel::platform {

using namespace detail;

result<std::string> absolutePath(const std::string& path) {
  // Unlike on POSIX, where an empty path gives the current directory, here it is an error.
  if (path.empty()) return {{}, "an empty path has no absolute form"};
  const std::wstring full = fullPathOf(widen(path));
  if (full.empty()) return {{}, callError("GetFullPathName", path, ::GetLastError())};
  return {narrow(full), {}};
}

std::string baseName(const std::string& path) {
  const auto separator = [](char c) { return c == '\\' || c == '/'; };
  // A drive prefix ("C:name") is no part of the name.
  const std::size_t start = path.size() >= 2 && path[1] == ':' ? 2 : 0;
  // For "C:\dir\" the end moves back from 7 to 6 and `begin` stops at 3, giving "dir". Neither
  // loop goes below `start`, so "C:name" gives "name".
  std::size_t end = path.size();
  while (end > start && separator(path[end - 1])) --end;
  // Only separators after the prefix, as in "C:\", name a root; "C:" alone and an empty path give
  // ".".
  if (end == start) return path.size() > start ? "\\" : ".";
  std::size_t begin = end;
  while (begin > start && !separator(path[begin - 1])) --begin;
  return path.substr(begin, end - begin);
}

std::string joinPath(const std::string& directory, const std::string& name) {
  if (directory.empty()) return name;
  if (directory.back() == '\\' || directory.back() == '/') return directory + name;
  return directory + "\\" + name;
}

result<std::string> byteStringPath(const std::string& path) {
  const auto isAscii = [](const std::string& text) {
    for (const char c : text) {
      // Where `char` is signed, the bytes of a non-ASCII character are negative and would pass
      // this test without the cast.
      if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
  };
  if (isAscii(path)) return {path, {}};
  const std::wstring wide = widen(path);
  std::wstring shortPath(MAX_PATH, L'\0');
  while (true) {
    const DWORD length =
        ::GetShortPathNameW(wide.c_str(), shortPath.data(), DWORD(shortPath.size()));
    if (length == 0) {
      const DWORD code = ::GetLastError();
      // Nothing there to open by any name: the library finds that out for itself.
      if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return {path, {}};
      return {{}, callError("GetShortPathName", path, code)};
    }
    // On success `length` leaves out the terminating null, so it is below the buffer's size. A
    // name of 299 characters first returns 300, the buffer grows to 300, and the next call returns
    // 299.
    if (length < shortPath.size()) {
      shortPath.resize(length);
      break;
    }
    shortPath.resize(length);  // too small: `length` counts the terminating null
  }
  const std::string narrowed = narrow(shortPath);
  // The call can succeed and still give back long names where no short ones exist, so the result
  // is tested again.
  if (!isAscii(narrowed)) return {{}, "its path is not ASCII and it has no short name"};
  return {narrowed, {}};
}

}  // namespace tovrel::platform
