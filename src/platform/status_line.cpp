#include "platform/status_line.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>

#include "platform/console.h"
#include "platform/interruption.h"

namespace tovrel {

namespace {

std::mutex statusMutex;
std::size_t shownWidth = 0;  // columns the status line covers; 0 when none is shown
bool closed = false;
// shownWidth as an interruption handler may read it, which must not wait for the lock.
std::atomic<std::size_t> shownWidthUnlocked{0};

void setShownWidth(std::size_t width) {
  shownWidth = width;
  shownWidthUnlocked.store(width);
}

// The columns a line may cover on the terminal as it is now: all but the last, which some
// terminals wrap at as soon as it is written; no bound when the width is unknown.
std::size_t roomNow() {
  const std::size_t columns = platform::stderrColumns();
  return columns > 1 ? columns - 1 : std::string::npos;
}

// Overwrites the shown status line with blanks and returns to the first column. Only ever
// "\r" and blanks, which every terminal and the Windows console understand alike. A terminal
// made narrower meanwhile gets no more blanks than it has room for, which would wrap.
void eraseLocked() {
  if (shownWidth == 0) return;
  // From the background the line is no longer the terminal's current one, and writing could
  // stop us: it is forgotten instead.
  if (!platform::stderrTerminalIsOurs()) {
    setShownWidth(0);
    return;
  }
  std::string blank = "\r";
  blank.append(std::min(shownWidth, roomNow()), ' ');
  blank += '\r';
  platform::writeStderr(blank);
  setShownWidth(0);
}

}  // namespace

void showStatusLine(std::string_view text) {
  const std::lock_guard<std::mutex> lock(statusMutex);
  // Asked on every draw, as a job goes back and forth between foreground and background; a
  // line shown before is drawn again once we are back.
  if (closed || !platform::stderrTerminalIsOurs()) return;
  const std::size_t room = roomNow();
  if (text.size() > room) text = text.substr(0, room);
  std::string line = "\r";
  line += text;
  // Blanks over what is left of a longer line before, as far as the terminal has room now.
  const std::size_t covered = std::min(shownWidth, room);
  if (covered > text.size()) line.append(covered - text.size(), ' ');
  // The first line drawn makes an interruption erase it before the program ends.
  if (shownWidth == 0) platform::eraseStatusLineOnInterruption();
  platform::writeStderr(line);
  setShownWidth(std::max(text.size(), covered));
}

std::size_t statusLineWidth() { return shownWidthUnlocked.load(); }

void eraseStatusLine() {
  const std::lock_guard<std::mutex> lock(statusMutex);
  eraseLocked();
}

void closeStatusLine() {
  const std::lock_guard<std::mutex> lock(statusMutex);
  eraseLocked();
  closed = true;
}

void writeDiagnosticLine(std::string_view line) {
  const std::lock_guard<std::mutex> lock(statusMutex);
  eraseLocked();
  platform::writeStderr(line);
}

}  // namespace tovrel
