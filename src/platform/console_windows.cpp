// The standard streams on Windows.
#include <algorithm>
#include <string_view>

#include "platform/console.h"
#include "platform/error_text_windows.h"
#include "platform/handle_windows.h"
#include "platform/text_windows.h"
#include "platform/windows_api.h"

namespace tovrel::platform {

using namespace detail;

namespace {

outputWrite failure(DWORD code) {
  // A pipe whose reader has gone answers "being closed" or "broken pipe" (under Wine "not
  // connected").
  if (code == ERROR_NO_DATA || code == ERROR_BROKEN_PIPE || code == ERROR_PIPE_NOT_CONNECTED) {
    return {outputWrite::end::readerGone, {}};
  }
  return {outputWrite::end::failed, reasonOf(code)};
}

/// Whether `stream`, as GetStdHandle gave it, is a handle at all: a parent may start us with
/// none (null) or with an invalid one in its place.
bool isStream(HANDLE stream) { return stream != nullptr && stream != INVALID_HANDLE_VALUE; }

outputWrite writeAll(HANDLE stream, std::string_view text) {
  DWORD mode = 0;
  if (::GetConsoleMode(stream, &mode)) {
    // A console shows UTF-16 through WriteConsoleW whatever its code page is.
    const std::wstring wide = widen(text);
    std::wstring_view rest(wide);
    while (!rest.empty()) {
      DWORD written = 0;
      // Pieces never end inside a surrogate pair: each half alone would be shown as garbage.
      const DWORD chunk = DWORD(utf16PieceLength(rest, 8192));
      if (!::WriteConsoleW(stream, rest.data(), chunk, &written, nullptr)) {
        return failure(::GetLastError());
      }
      if (written == 0) return {outputWrite::end::failed, "the console took no characters"};
      rest.remove_prefix(written);
    }
    return {};
  }
  // Files and pipes get the bytes as they are: no code page, no line-end conversion.
  while (!text.empty()) {
    DWORD written = 0;
    const DWORD chunk = DWORD(std::min<std::size_t>(text.size(), 1u << 30));
    if (!::WriteFile(stream, text.data(), chunk, &written, nullptr)) {
      return failure(::GetLastError());
    }
    if (written == 0) return {outputWrite::end::failed, "the stream took no bytes"};
    text.remove_prefix(written);
  }
  return {};
}

}  // namespace

outputWrite writeStdout(std::string_view text) {
  if (text.empty()) return {};
  const HANDLE stream = ::GetStdHandle(STD_OUTPUT_HANDLE);
  // Text that has no stream to go to reaches no one: a lost write, not a finished one.
  if (!isStream(stream)) {
    return {outputWrite::end::failed, "the process was started without standard output"};
  }
  return writeAll(stream, text);
}

void writeStderr(std::string_view text) {
  const HANDLE stream = ::GetStdHandle(STD_ERROR_HANDLE);
  // Without standard error a diagnostic has nowhere to go, and no one to report that to.
  if (!text.empty() && isStream(stream)) (void)writeAll(stream, text);
}

bool stderrIsTerminal() {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

bool stderrTerminalIsOurs() { return true; }

std::size_t stderrColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
  return std::size_t(info.srWindow.Right - info.srWindow.Left + 1);
}

}  // namespace tovrel::platform
