#pragma once
// Paths: made absolute, their last element, joined, and the form a library that opens files
// with byte-string calls can take.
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

/// `path` as a library that opens files with the C library's byte-string calls can open it. On
/// POSIX that is the path itself. On Windows those calls read the system's ANSI code page, so a
/// path that is not ASCII goes in its short (8.3) form, which is; the error tells when it has
/// none (short names can be turned off for a volume). A path to nothing stays as it is.
result<std::string> byteStringPath(const std::string& path);

}  // namespace tovrel::platform
