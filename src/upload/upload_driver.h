#pragma once
// The driver of one run's exchanges: every exchange is driven on the calling thread by one
// libcurl multi handle, so they all run at once and share its connections, while the workers
// read and encode the files. Exchanges and workers report failures as values; the driver is the
// one place that ends the run, with the first failure's diagnostic line.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "progress/progress_text.h"
#include "upload/api_result.h"
#include "upload/body_workers.h"
#include "upload/curl_handles.h"
#include "upload/upload_exchange.h"
#include "upload/upload_settings.h"

namespace tovrel {

class uploadDriver {
 public:
  /// A driver for `slots` exchanges; ends the run when the HTTP client cannot start.
  uploadDriver(const uploadSettings& settings, std::size_t slots);
  uploadDriver(const uploadDriver&) = delete;
  uploadDriver& operator=(const uploadDriver&) = delete;
  ~uploadDriver();

  /// Adds the exchange that uploads `path` (absolute) into slot `slot`. It is set up once fewer
  /// exchanges are under way than the driver keeps, and its request starts once a worker has
  /// counted the body.
  void add(const std::string& path, std::size_t slot);

  /// Drives the exchanges until all are done and returns their records by slot; ends the run at
  /// the first failure.
  std::vector<apiResult> run();

 private:
  [[noreturn]] void endRun(const std::string& failure);
  void prepareExchanges();
  void prepare(const std::string& path, std::size_t slot);
  std::optional<std::string> startHop(uploadExchange& exchange);
  std::optional<std::string> finishHop(uploadExchange& exchange, CURLcode code);
  std::optional<std::string> finishDoneHops();
  std::optional<std::string> openWaitingExchanges();
  std::optional<std::string> takeWorkerNews();
  progressSample sampleProgress() const;

  curlGlobal global_;
  const uploadSettings& settings_;  // read-only while the exchanges run
  curlMulti multi_;
  std::vector<apiResult> results_;  // one slot per file, each written as its exchange ends
  std::size_t unfinished_ = 0;      // exchanges added and not yet finished
  // Files wait here until they are prepared: an exchange set up, its body counted and its first
  // chunk encoded. Only twice as many as may be open are prepared at once, so that memory stays
  // bounded however many files a run has, while the next bodies are ready before they are due.
  struct fileToUpload {
    std::string path;
    std::size_t slot;
  };
  std::deque<fileToUpload> notPrepared_;
  std::size_t prepareLimit_ = 2;
  std::size_t preparedExchanges_ = 0;  // prepared and not yet finished
  // Exchanges whose bodies are counted wait here while as many are open as the descriptor
  // limit allows: each open one holds a connection.
  std::size_t openLimit_ = 1;
  std::size_t openExchanges_ = 0;
  std::deque<std::size_t> waitingToOpen_;  // slots, in the order their counts finished
  bodyWorkers workers_;                    // outlives the exchanges, whose bodies it fills
  std::vector<std::unique_ptr<uploadExchange>> exchanges_;  // by slot; freed when finished
  std::uint64_t bytesFinished_ = 0;  // body bytes of the finished exchanges, for the progress line
};

}  // namespace tovrel
