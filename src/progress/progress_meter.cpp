#include "progress/progress_meter.h"

#include <utility>

#include "platform/console.h"
#include "platform/status_line.h"

namespace tovrel {

progressMeter::progressMeter(bool enabled, clock::time_point start, progressDisplay display)
    : enabled_(enabled), start_(start), display_(std::move(display)) {}

progressMeter::~progressMeter() { finish(); }

bool progressMeter::isDue(clock::time_point now) const {
  if (!enabled_ || now - start_ < firstDelay) return false;
  return !shown_ || now - lastDraw_ >= redrawInterval;
}

void progressMeter::update(const progressSample& sample, clock::time_point now) {
  if (!isDue(now)) return;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - start_);
  display_.show(progressText(sample, elapsed));
  shown_ = true;
  lastDraw_ = now;
}

void progressMeter::finish() {
  if (shown_) display_.erase();
  shown_ = false;
  enabled_ = false;
}

std::chrono::milliseconds progressMeter::pollInterval(std::chrono::milliseconds idle) const {
  return enabled_ && idle > redrawInterval ? redrawInterval : idle;
}

progressMeter stderrProgressMeter() {
  return progressMeter(
      platform::stderrIsTerminal(), progressMeter::clock::now(),
      {[](std::string_view text) { showStatusLine(text); }, [] { eraseStatusLine(); }});
}

}  // namespace tovrel
