#pragma once
// What an interruption of the program ends with it: the child programs and registered files.
// interruption_posix.cpp and interruption_windows.cpp implement it; CMake picks one. Texts are
// UTF-8.

#include <string>

namespace tovrel::platform {

/// While `path` is registered here, an interruption (Ctrl+C or Ctrl+Break, a closed console
/// window, a hang-up or a termination request) deletes that file before the program ends, so
/// that a temporary file handed to a child program is not left behind. The children running
/// then are ended first, with whatever they started (on POSIX their process groups; on Windows
/// they end with the program in any case, through its job object).
void removeOnInterruption(const std::string& path);
void stopRemovingOnInterruption(const std::string& path);

/// Makes an interruption erase the status line (status_line.h) before the program ends, so
/// that the shell's next text does not start after it. Called when a status line is drawn.
void eraseStatusLineOnInterruption();

}  // namespace tovrel::platform
