#pragma once
// When the progress line is drawn: only on a terminal, only once the uploads have run for a
// second (a quick run shows nothing), at most ten times a second, and erased when the run ends.

#include <chrono>
#include <functional>
#include <string_view>

#include "progress/progress_text.h"

namespace tovrel {

/// Where the meter draws; the real one is the status line on standard error.
struct progressDisplay {
  std::function<void(std::string_view)> show;
  std::function<void()> erase;
};

class progressMeter {
 public:
  using clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds firstDelay{1000};
  static constexpr std::chrono::milliseconds redrawInterval{100};

  /// A meter that draws on `display` when `enabled`, counting from `start`.
  progressMeter(bool enabled, clock::time_point start, progressDisplay display);
  progressMeter(const progressMeter&) = delete;
  progressMeter& operator=(const progressMeter&) = delete;
  /// Erases the line, also when the run is left early.
  ~progressMeter();

  /// Whether the meter draws at all.
  bool enabled() const { return enabled_; }

  /// Whether a line is due at `now`; the caller samples the run only then.
  bool isDue(clock::time_point now) const;

  /// Draws the line for `sample` if it is due at `now`.
  void update(const progressSample& sample, clock::time_point now);

  /// Erases the line, if one is shown; nothing is drawn afterwards.
  void finish();

  /// How long the caller may wait for network events before it calls update again: no longer
  /// than the redraw interval while the meter is on, else `idle`.
  std::chrono::milliseconds pollInterval(std::chrono::milliseconds idle) const;

 private:
  bool enabled_;
  bool shown_ = false;
  clock::time_point start_;
  clock::time_point lastDraw_;
  progressDisplay display_;
};

/// The meter of a run that starts now, drawing on standard error when that is a terminal.
progressMeter stderrProgressMeter();

}  // namespace tovrel
