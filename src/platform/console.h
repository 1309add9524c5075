#pragma once
// The standard streams: writing to them, and what standard error is.
// console_posix.cpp and console_windows.cpp implement it; CMake picks one. Texts are UTF-8.

#include <cstddef>
#include <string_view>

namespace tovrel::platform {

/// Writes bytes to standard output or standard error exactly as given: no line-end conversion.
/// A console window gets the text through its Unicode interface.
void writeStdout(std::string_view text);
void writeStderr(std::string_view text);

/// Whether standard error is a terminal (on Windows a console), where a line can be redrawn in
/// place; false for pipes and files.
bool stderrIsTerminal();

/// The width in columns of the terminal on standard error, or 0 when it is unknown.
std::size_t stderrColumns();

}  // namespace tovrel::platform
