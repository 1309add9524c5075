#pragma once
// Paths: made absolute, their last element, joined.
// paths_posix.cpp and paths_windows.cpp implement it; CMake picks one. Texts are UTF-8.

#include <string>

#include "platform/result.h"

namespace tovrel::platform {

/// `path` made absolute against the current directory and cleaned of ".", ".." and doubled
/// separators, without touching the file system beyond reading the current directory.
/// The error tells why it cannot be made absolute.
result<std::string> absolutePath(const std::string& path);

/// The last element of a path: the file's own name without directories.
std::string baseName(const std::string& path);

/// `directory` and `name` joined with the platform's separator.
std::string joinPath(const std::string& directory, const std::string& name);

}  // namespace tovrel::platform
