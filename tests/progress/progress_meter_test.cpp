/*
 * Drives a progress meter with made-up time points and checks what reaches its display. Time is
 * passed in as an offset from a fixed start, so nothing here sleeps or depends on the machine's
 * speed. The display's callbacks append to a list of events, which shows both how often the meter
 * drew and in what order it erased.
 */
#include "progress/progress_meter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovrel {
namespace {

using std::chrono::milliseconds;
using clock = progressMeter::clock;

// Records what the meter draws: "show:<text>" and "erase".
struct recordedDisplay {
  std::vector<std::string> events;
  // The callbacks hold `this`, so the recorder must stay in place and outlive the meter, which can
  // still erase while being destroyed.
  progressDisplay display() {
    return {[this](std::string_view text) { events.push_back("show:" + std::string(text)); },
            [this] { events.push_back("erase"); }};
  }
};

// The same for every update, so that only the time decides whether a line is drawn.
const progressSample sample{1, 2, 1024, 4096};

TEST(progressMeter, drawsAfterOneSecondAndAtMostTenTimesASecond) {
  recordedDisplay recorded;
  const clock::time_point start{};
  progressMeter meter(true, start, recorded.display());
  // The wait counts from the last draw: 1099 is 99 ms after the one at 1000 and stays quiet, 1100
  // draws.
  const struct {
    int atMs;
    bool draws;
  } steps[] = {
      {0, false},    {500, false}, {999, false},  {1000, true}, {1050, false},
      {1099, false}, {1100, true}, {1150, false}, {1250, true}, {5000, true},
  };
  std::size_t draws = 0;
  for (const auto& step : steps) {
    const clock::time_point now = start + milliseconds(step.atMs);
    // Asked before the update, since a draw starts a new wait.
    EXPECT_EQ(meter.isDue(now), step.draws) << step.atMs;
    meter.update(sample, now);
    if (step.draws) ++draws;
    EXPECT_EQ(recorded.events.size(), draws) << step.atMs;
  }
  EXPECT_EQ(recorded.events.front(), "show:" + progressText(sample, milliseconds(1000)));
}

TEST(progressMeter, finishErasesAShownLineOnceAndDrawsNothingAfter) {
  recordedDisplay recorded;
  const clock::time_point start{};
  progressMeter meter(true, start, recorded.display());
  meter.update(sample, start + milliseconds(1200));
  meter.finish();
  meter.finish();
  meter.update(sample, start + milliseconds(3000));
  EXPECT_EQ(recorded.events, (std::vector<std::string>{
                                 "show:" + progressText(sample, milliseconds(1200)), "erase"}));
}

TEST(progressMeter, aQuickRunShowsAndErasesNothing) {
  recordedDisplay recorded;
  const clock::time_point start{};
  {
    // The inner scope destroys the meter before the check, so an erase from its destructor would
    // be caught too.
    progressMeter meter(true, start, recorded.display());
    meter.update(sample, start + milliseconds(900));
    meter.finish();
  }
  EXPECT_TRUE(recorded.events.empty());
}

TEST(progressMeter, leavingEarlyErasesTheLine) {
  recordedDisplay recorded;
  const clock::time_point start{};
  {
    progressMeter meter(true, start, recorded.display());
    meter.update(sample, start + milliseconds(1500));
  }
  // Stops the test here on a wrong count, as `back()` needs a non-empty list.
  ASSERT_EQ(recorded.events.size(), 2u);
  EXPECT_EQ(recorded.events.back(), "erase");
}

TEST(progressMeter, disabledNeverDrawsNorShortensTheWait) {
  recordedDisplay recorded;
  const clock::time_point start{};
  progressMeter meter(false, start, recorded.display());
  for (int ms = 0; ms <= 5000; ms += 100) {
    EXPECT_FALSE(meter.isDue(start + milliseconds(ms)));
    meter.update(sample, start + milliseconds(ms));
  }
  meter.finish();
  EXPECT_TRUE(recorded.events.empty());
  EXPECT_EQ(meter.pollInterval(milliseconds(1000)), milliseconds(1000));
}

TEST(progressMeter, waitsNoLongerThanTheRedrawIntervalWhileOn) {
  recordedDisplay recorded;
  progressMeter meter(true, clock::time_point{}, recorded.display());
  EXPECT_EQ(meter.pollInterval(milliseconds(1000)), progressMeter::redrawInterval);
  EXPECT_EQ(meter.pollInterval(milliseconds(20)), milliseconds(20));
  // Once finished, the meter no longer caps the wait, so the full 1000 ms comes back.
  meter.finish();
  EXPECT_EQ(meter.pollInterval(milliseconds(1000)), milliseconds(1000));
}

}  // namespace
}  // namespace tovrel
