// Paths on POSIX.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error_text_posix.h"
#include "platform/paths.h"

namespace tovrel::platform {

namespace {

/// The current directory; it fails when the directory cannot be read (for example after it was
/// removed).
result<std::string> currentDirectory() {
  // Deep trees can exceed PATH_MAX, so grow the buffer until the name fits.
  std::string directory(PATH_MAX, '\0');
  while (::getcwd(directory.data(), directory.size()) == nullptr) {
    if (errno != ERANGE) return {{}, "getcwd: " + detail::reasonOf(errno)};
    directory.resize(directory.size() * 2);
  }
  // The buffer is still padded with null characters after the name. Uncut, they would stay inside
  // the string, and the "/" and path that `absolutePath` appends would land behind them.
  directory.resize(std::char_traits<char>::length(directory.c_str()));
  return {directory, {}};
}

}  // namespace

result<std::string> absolutePath(const std::string& path) {
  std::string full;
  // An empty path counts as relative, so it comes out as the current directory itself.
  if (path.empty() || path[0] != '/') {
    result<std::string> current = currentDirectory();
    if (!current) return current;
    full = std::move(current.value);
    full += '/';
  }
  full += path;

  // These views point into `full`, which must stay unchanged until `cleaned` is built.
  std::vector<std::string_view> elements;
  std::string_view rest(full);
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view element = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (element.empty() || element == ".") continue;
    // Resolved on the text alone: "/a/link/../b" becomes "/a/b" even where "link" is a symbolic
    // link to another directory.
    if (element == "..") {
      if (!elements.empty()) elements.pop_back();  // ".." at the root stays at the root
      continue;
    }
    elements.push_back(element);
  }

  // Reached for "/" or "/a/..", where the loop below would give an empty string.
  if (elements.empty()) return {"/", {}};
  std::string cleaned;
  for (const std::string_view element : elements) {
    cleaned += '/';
    cleaned += element;
  }
  return {cleaned, {}};
}

std::string baseName(const std::string& path) {
  // Trailing slashes are skipped: for "/a/b//", `end` is 3 and `slash` is 2, which leaves "b".
  const std::size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) return path.empty() ? "." : "/";
  const std::size_t slash = path.rfind('/', end);
  const std::size_t begin = slash == std::string::npos ? 0 : slash + 1;
  return path.substr(begin, end + 1 - begin);
}

std::string joinPath(const std::string& directory, const std::string& name) {
  // A separator put after an empty directory would turn a relative name into one at the root.
  if (directory.empty()) return name;
  if (directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

result<std::string> byteStringPath(const std::string& path) { return {path, {}}; }

}  // namespace tovrel::platform
