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
  if (path.empty()) return {{}, "an empty path has no absolute form"};
  const std::wstring full = fullPathOf(widen(path));
  if (full.empty()) return {{}, callError("GetFullPathName", path, ::GetLastError())};
  return {narrow(full), {}};
}

std::string baseName(const std::string& path) {
  const auto separator = [](char c) { return c == '\\' || c == '/'; };
  // A drive prefix ("C:name") is no part of the name.
  const std::size_t start = path.size() >= 2 && path[1] == ':' ? 2 : 0;
  std::size_t end = path.size();
  while (end > start && separator(path[end - 1])) --end;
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

}  // namespace tovrel::platform
