#pragma once
// One lane of a run: a libcurl multi handle driven on one thread, with its own connections and
// body workers, taking the next file of its share whenever it has room for one more exchange. A
// lane reports its first failure as a value and stops; it never ends the process.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/result.h"
#include "progress/progress_text.h"
#include "record/api_result.h"
#include "upload/body/body_workers.h"
#include "upload/http/connection_goaways.h"
#include "upload/http/curl_handles.h"
#include "upload/http/upload_exchange.h"
#include "upload/run/run_plan.h"
#include "upload/run/upload_settings.h"

namespace tovrel {

/// The files of a run that one lane uploads: of `lanes` lanes, lane `lane` takes every
/// `lanes`-th file from its own index on. A fixed share, rather than files taken by whichever
/// lane asks first, so that every lane gets files and so its connection: a run to one origin
/// over HTTP/2 always has one connection per lane.
class laneFiles {
 public:
  laneFiles(const std::vector<std::string>& paths, std::size_t lane, std::size_t lanes)
      : paths_(paths), next_(lane), stride_(lanes) {}

  /// The slot of the lane's next file, if any.
  std::optional<std::size_t> take() {
    if (next_ >= paths_.size()) return std::nullopt;
    const std::size_t slot = next_;
    next_ += stride_;
    return slot;
  }
  bool drained() const { return next_ >= paths_.size(); }
  const std::string& path(std::size_t slot) const { return paths_[slot]; }
  std::size_t size() const { return paths_.size(); }

 private:
  const std::vector<std::string>& paths_;
  std::size_t next_;
  const std::size_t stride_;
};

/// Where a lane publishes where it stands, for the progress line. The driver owns it, so that
/// it outlives a lane that lets go of everything as soon as its share is done.
class laneGauge {
 public:
  void publish(const progressSample& sample);
  /// The sample last published; called from any thread.
  progressSample read() const;

 private:
  mutable std::mutex mutex_;
  progressSample sample_;
};

class uploadLane {
 public:
  /// A lane that writes each record into `results` by slot (the slots are the lane's own, as
  /// no two lanes take the same file). `sampling` asks it to publish its progress to `gauge`.
  uploadLane(const uploadSettings& settings, laneFiles files, std::vector<apiResult>& results,
             const runPlan& plan, laneGauge& gauge, bool sampling);
  uploadLane(const uploadLane&) = delete;
  uploadLane& operator=(const uploadLane&) = delete;
  ~uploadLane();

  /// Drives the lane's exchanges until every file of its share is done; the first failure, with
  /// its diagnostic line, ends it early, and a stop requested through `stop` (the run ending
  /// with another lane's failure) at once, without a failure. The lane starts its workers in step
  /// with the other lanes of `lanesStarting`.
  platform::status run(startLine& lanesStarting, std::stop_token stop);

 private:
  platform::status startUp();
  platform::status step();
  void prepareExchanges();
  platform::status prepare(std::size_t slot);
  platform::status startHop(uploadExchange& exchange);
  platform::status finishHop(uploadExchange& exchange, CURLcode code);
  platform::status finishDoneHops();
  platform::status openWaitingExchanges();
  platform::status takeWorkerNews();
  bool wakeHeldTransfers();
  void spaceRounds();
  void publishProgress();

  const uploadSettings& settings_;  // read-only while the exchanges run
  laneFiles files_;
  std::vector<apiResult>& results_;  // the lane writes only the slots it took
  laneGauge& gauge_;
  // The multi handle, the workers and the exchanges are declared in the order they depend on
  // each other, so that they go in the reverse: the exchanges (their bodies wait for the
  // workers busy with them) before the workers, and the workers (which wake the multi handle)
  // before the multi handle.
  curlMulti multi_;
  bool sampling_;
  platform::status setUpFailure_;
  std::size_t unfinished_ = 0;    // exchanges taken from the queue and not yet finished
  std::size_t prepareLimit_ = 2;  // exchanges set up at once, open or not (see runPlan)
  // Exchanges whose bodies are counted wait while as many are open as the lane may have: each
  // open one holds a connection or a stream.
  std::size_t openLimit_ = 1;
  std::size_t openExchanges_ = 0;
  std::size_t sendBuffer_;                 // the plan's send buffer; a smaller body takes less
  std::deque<std::size_t> waitingToOpen_;  // slots, in the order their counts finished
  runPlan plan_;
  connectionGoaways goaways_;           // of the multi handle's connections; outlives the exchanges
  std::optional<bodyWorkers> workers_;  // started by run(); outlives the exchanges it fills
  std::vector<std::unique_ptr<uploadExchange>> exchanges_;  // by slot; freed when finished
  std::vector<uploadExchange*> open_;                       // the open exchanges, in no order
  bool holding_ = false;                  // an open exchange's sending waits for its reply
  exchangeClock::time_point nextWake_{};  // when those are next woken
  std::uint64_t fileBytesFinished_ = 0;   // file bytes of the finished exchanges
  std::size_t filesFinished_ = 0;
  exchangeClock::time_point nextSample_{};
  exchangeClock::time_point roundStarted_{};  // when the lane last began to wait for libcurl
};

}  // namespace tovrel
