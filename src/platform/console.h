#pragma once
// The standard streams: writing to them, and what standard error is.
// console_posix.cpp and console_windows.cpp implement it; CMake picks one. Texts are UTF-8.

#include <cstddef>
#include <string>
#include <string_view>

namespace tovrel::platform {

/// What became of a write to standard output.
struct outputWrite {
  enum class end {
    written,     // all of it
    readerGone,  // the reader of a pipe closed it: the user's choice, but the text is lost
    failed,      // the system refused the rest (a full disk, an I/O error), or there is no
                 // stream to write to: `reason` says why
  };
  end outcome = end::written;
  std::string reason;
};

/// Writes bytes to standard output or standard error exactly as given: no line-end conversion.
/// A console window gets the text through its Unicode interface. A stream that takes bytes
/// only now and then (non-blocking) is waited for. Standard error has no one to report to.
outputWrite writeStdout(std::string_view text);
void writeStderr(std::string_view text);

/// Whether standard error is a terminal (on Windows a console), where a line can be redrawn in
/// place; false for pipes and files.
bool stderrIsTerminal();

/// Whether the terminal on standard error shows our output now: false while we run as a
/// background job of it, where a drawn line would mix with the foreground's and, with the
/// terminal's "tostop" set, stop us until we are brought back. Always true on Windows.
bool stderrTerminalIsOurs();

/// The width in columns of the terminal on standard error, or 0 when it is unknown.
std::size_t stderrColumns();

}  // namespace tovrel::platform
