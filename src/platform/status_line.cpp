#include "platform/status_line.h"

#include <algorithm>
#include <mutex>
#include <string>

#include "platform/console.h"

namespace tovrel {

namespace {

std::mutex statusMutex;
std::size_t shownWidth = 0;  // columns the status line covers; 0 when none is shown
bool closed = false;

// Overwrites the shown status line with blanks and returns to the first column. Only ever
// "\r" and blanks, which every terminal and the Windows console understand alike.
void eraseLocked() {
  if (shownWidth == 0) return;
  std::string blank = "\r";
  blank.append(shownWidth, ' ');
  blank += '\r';
  platform::writeStderr(blank);
  shownWidth = 0;
}

}  // namespace

void showStatusLine(std::string_view text) {
  const std::lock_guard<std::mutex> lock(statusMutex);
  if (closed) return;
  const std::size_t columns = platform::stderrColumns();
  // The last column stays free: some terminals wrap as soon as it is written.
  if (columns > 1 && text.size() >= columns) text = text.substr(0, columns - 1);
  std::string line = "\r";
  line += text;
  // Blanks over what is left of a longer line before.
  if (shownWidth > text.size()) line.append(shownWidth - text.size(), ' ');
  platform::writeStderr(line);
  shownWidth = std::max(text.size(), shownWidth);
}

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
