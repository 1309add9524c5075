#include "upload/upload_driver.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/quote.h"
#include "platform/descriptors.h"
#include "platform/files.h"
#include "platform/log.h"
#include "progress/progress_meter.h"
#include "upload/run_plan.h"
#include "upload/tls_settings.h"
#include "upload/upload_lane.h"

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
  std::optional<std::string> failure;

  void laneEnded(std::optional<std::string> failed) {
    {
      const std::lock_guard<std::mutex> lock(mutex);
      --running;
      if (failed && !failure) failure = std::move(failed);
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

void uploadDriver::endRun(const std::string& failure) { logFatal(failure); }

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
  const runPlan plan = planRun(paths_.size(), knownImageBytes(paths_),
                               std::max(1u, std::thread::hardware_concurrency()),
                               platform::openDescriptorLimit(), askedLanes);
  progressMeter progress = stderrProgressMeter();
  std::vector<std::unique_ptr<uploadLane>> lanes;
  for (std::size_t i = 0; i < plan.lanes; ++i) {
    lanes.push_back(std::make_unique<uploadLane>(settings_, laneFiles(paths_, i, plan.lanes),
                                                 results, plan, progress.enabled()));
  }

  laneBoard board;
  startLine lanesStarting(std::ptrdiff_t(lanes.size()));
  std::vector<std::thread> threads;
  for (const auto& lane : lanes) {
    {
      const std::lock_guard<std::mutex> lock(board.mutex);
      ++board.running;
    }
    try {
      threads.emplace_back(
          [&board, &lane, &lanesStarting] { board.laneEnded(lane->run(lanesStarting)); });
    } catch (const std::system_error& error) {
      // Every lane has its own share of the files, so none can be left out.
      for (std::thread& thread : threads) thread.detach();
      endRun(std::string("starting the upload lanes failed: ") + error.what());
    }
  }

  std::unique_lock<std::mutex> lock(board.mutex);
  while (board.running > 0 && !board.failure) {
    board.changed.wait_for(lock, progress.pollInterval(std::chrono::milliseconds(1000)));
    const progressMeter::clock::time_point now = progressMeter::clock::now();
    if (board.failure || !progress.isDue(now)) continue;
    // Drawn without the board's lock, so that a lane that ends never waits for the terminal.
    lock.unlock();
    progressSample sample{0, paths_.size(), 0, 0, 0};
    for (const auto& lane : lanes) {
      const progressSample part = lane->progress();
      sample.filesDone += part.filesDone;
      sample.bytesSent += part.bytesSent;
      sample.bytesTotal += part.bytesTotal;
      sample.awaitingReply += part.awaitingReply;
    }
    progress.update(sample, now);
    lock.lock();
  }
  // The first failure ends the process at once: the other lanes may be waiting on files that
  // never answer (a pipe whose writer is gone quiet), so they are not waited for.
  if (board.failure) {
    for (std::thread& thread : threads) thread.detach();
    endRun(*board.failure);
  }
  lock.unlock();
  for (std::thread& thread : threads) thread.join();
  progress.finish();
  return results;
}

}  // namespace tovrel
