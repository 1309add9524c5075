// The standard streams on POSIX.
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "platform/console.h"
#include "platform/error_text_posix.h"
#include "platform/standard_streams_posix.h"

namespace tovrel::platform {

namespace {

using detail::reasonOf;

// Set once, by start-up, before any other thread runs.
bool startedWithoutStdout = false;

/// Waits until `fd`, which refused bytes for now, takes more; false when even that fails.
bool waitUntilWritable(int fd) {
  pollfd watched{fd, POLLOUT, 0};
  while (::poll(&watched, 1, -1) < 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

outputWrite writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written > 0) {
      text.remove_prefix(std::size_t(written));
      continue;
    }
    if (written == 0) return {outputWrite::end::failed, "the stream took no bytes"};
    if (errno == EINTR) continue;
    // A descriptor inherited as non-blocking (a pipe from an event loop) is full for now.
    if ((errno == EAGAIN || errno == EWOULDBLOCK) && waitUntilWritable(fd)) continue;
    if (errno == EPIPE) return {outputWrite::end::readerGone, {}};
    return {outputWrite::end::failed, reasonOf(errno)};
  }
  return {};
}

}  // namespace

void detail::noteStartedWithoutStdout() { startedWithoutStdout = true; }

outputWrite writeStdout(std::string_view text) {
  if (text.empty()) return {};
  // Text that has no stream to go to reaches no one: a lost write, not a finished one.
  if (startedWithoutStdout) {
    return {outputWrite::end::failed, "the process was started without standard output"};
  }
  return writeAll(STDOUT_FILENO, text);
}
void writeStderr(std::string_view text) { (void)writeAll(STDERR_FILENO, text); }

bool stderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

// A terminal that is not our controlling terminal has no foreground for us to be out of.
bool stderrTerminalIsOurs() {
  const pid_t foreground = ::tcgetpgrp(STDERR_FILENO);
  return foreground == -1 || foreground == ::getpgrp();
}

std::size_t stderrColumns() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

}  // namespace tovrel::platform
