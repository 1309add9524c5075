#include "upload/run/upload_driver.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>

#include "base/quote.h"
#include "platform/descriptors.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/processors.h"
#include "platform/result.h"
#include "progress/progress_meter.h"
#include "upload/fetch/online_image.h"
#include "upload/net/tls_settings.h"
#include "upload/run/run_plan.h"
#include "upload/run/upload_lane.h"

namespace tovrel {

namespace {

// The image bytes of the first files, as far as they decide the plan: a file that reports no
// size (a pipe, a device) counts as empty.
std::uint64_t knownImageBytes(const std::vector<std::string>& paths) {
  std::uint64_t total = 0;
  for (const std::string& path : paths) {
    if (total >= bytesDecidingPlan) break;
    const platform::pathStatus status = platform::statusOf(path);
    if (status.exists && status.isRegular) total += status.size;
  }
  return total;
}

// What the lanes tell the driver's thread: that one has ended, and the first failure.
struct laneBoard {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t running = 0;
  platform::status outcome;  // fails with the first lane that failed

  void laneEnded(platform::status ended) {
    {
      const std::lock_guard<std::mutex> lock(mutex);
      --running;
      if (!ended && outcome) outcome = std::move(ended);
    }
    changed.notify_all();
  }
};

}  // namespace

uploadDriver::uploadDriver(const uploadSettings& settings, const std::vector<std::string>& paths)
    : global_(tlsBackendFor(settings.TargetSystem, settings.Environment.certificates)),
      settings_(settings),
      paths_(paths) {
  if (global_.code() != CURLE_OK) {
    endRun(std::string("starting the HTTP client failed: ") + curl_easy_strerror(global_.code()));
  }
}

// The fetches of online images end here too, so that the run ends with every thread joined.
void uploadDriver::endRun(const std::string& failure) {
  stopOnlineFetches();
  logFatal(failure);
}

std::vector<apiResult> uploadDriver::run() {
  std::vector<apiResult> results(paths_.size());
  if (paths_.empty()) return results;
  std::size_t askedLanes = 0;
  const std::string& value = settings_.Environment.lanes;
  if (!value.empty()) {
    const std::optional<std::size_t> asked = askedLanesFrom(value);
    if (!asked) {
      endRun(std::string("invalid ") + lanesVariable + " " + quoteValue(value) +
             ": it must be a number from 1 to " + std::to_string(mostAskedLanes));
    }
    askedLanes = *asked;
  }
  const runPlan plan = planRun(paths_.size(), knownImageBytes(paths_), platform::usableProcessors(),
                               platform::openDescriptorLimit(), askedLanes);
  progressMeter progress = stderrProgressMeter();
  std::vector<laneGauge> gauges(plan.lanes);
  std::vector<std::unique_ptr<uploadLane>> lanes;
  for (std::size_t i = 0; i < plan.lanes; ++i) {
    lanes.push_back(std::make_unique<uploadLane>(settings_, laneFiles(paths_, i, plan.lanes),
                                                 results, plan, gauges[i], progress.enabled()));
  }

  laneBoard board;
  startLine lanesStarting(std::ptrdiff_t(lanes.size()));
  // Declared after everything the lanes use, so that the threads are joined before it goes.
  std::vector<std::jthread> threads;
  const auto stopLanes = [&threads] {
    for (std::jthread& thread : threads) thread.request_stop();
    for (std::jthread& thread : threads) thread.join();
  };
  for (std::unique_ptr<uploadLane>& lane : lanes) {
    {
      const std::lock_guard<std::mutex> lock(board.mutex);
      ++board.running;
    }
    try {
      threads.emplace_back([&board, &lane, &lanesStarting](std::stop_token stop) {
        platform::status ended = lane->run(lanesStarting, stop);
        // A lane whose share is done stops its workers and closes its connections on its own
        // thread, so that the lanes let go side by side, and while others are still sending.
        // A lane that failed or was stopped keeps everything: the run is ending, and a worker
        // may be held up by a file that never answers.
        if (ended && !stop.stop_requested()) lane.reset();
        board.laneEnded(std::move(ended));
      });
    } catch (const std::system_error& error) {
      // Every lane has its own share of the files, so none can be left out. The lanes that
      // never started leave the start line, so that those running do not wait for them.
      for (std::size_t unstarted = threads.size(); unstarted < lanes.size(); ++unstarted) {
        lanesStarting.arrive_and_drop();
      }
      stopLanes();
      endRun(std::string("starting the upload lanes failed: ") + error.what());
    }
  }

  std::unique_lock<std::mutex> lock(board.mutex);
  while (board.running > 0 && board.outcome) {
    board.changed.wait_for(lock, progress.pollInterval(std::chrono::milliseconds(1000)));
    const progressMeter::clock::time_point now = progressMeter::clock::now();
    if (!board.outcome || !progress.isDue(now)) continue;
    // Drawn without the board's lock, so that a lane that ends never waits for the terminal.
    lock.unlock();
    progressSample sample{0, paths_.size(), 0, 0, 0};
    for (const laneGauge& gauge : gauges) {
      const progressSample part = gauge.read();
      sample.filesDone += part.filesDone;
      sample.bytesSent += part.bytesSent;
      sample.bytesTotal += part.bytesTotal;
      sample.awaitingReply += part.awaitingReply;
    }
    progress.update(sample, now);
    lock.lock();
  }
  const platform::status outcome = board.outcome;
  lock.unlock();
  // The first failure ends the run at once: the other lanes stop where they are, without
  // waiting for their transfers or workers, and are joined before the run ends.
  if (!outcome) {
    stopLanes();
    endRun(outcome.error);
  }
  for (std::jthread& thread : threads) thread.join();
  progress.finish();
  return results;
}

}  // namespace tovrel
