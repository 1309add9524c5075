#pragma once
// The upload exchange: one file's form posted to the upload API, redirects followed, the reply
// decoded into the file's slot of the results. Every exchange of a run is driven on the calling
// thread by one libcurl multi handle, so they all run at once and share its connections; the
// reading and encoding of the files happen on worker threads.
// Any failure of an exchange ends the process with a diagnostic line.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "upload/api_result.h"
#include "upload/body_workers.h"
#include "upload/curl_handles.h"
#include "upload/upload_settings.h"

namespace tovrel {

struct uploadExchange;

/// What the exchanges of one run share.
struct uploadRun {
  uploadRun(const uploadSettings& runSettings, std::size_t slots);
  uploadRun(const uploadRun&) = delete;
  uploadRun& operator=(const uploadRun&) = delete;
  ~uploadRun();

  curlGlobal global;
  const uploadSettings& settings;  // read-only while the exchanges run
  curlMulti multi;
  std::vector<apiResult> results;  // one slot per accepted file, each written by its exchange
  std::size_t uploadGroup = 0;     // exchanges started and not yet finished
  // Exchanges whose bodies are counted wait here while as many are open as the descriptor
  // limit allows: each open one holds a connection.
  std::size_t openLimit = 1;
  std::size_t openExchanges = 0;
  std::deque<std::size_t> waitingToOpen;  // slots, in the order their counts finished
  bodyWorkers workers;                    // outlives the exchanges, whose bodies it fills
  std::vector<std::unique_ptr<uploadExchange>> exchanges;  // by slot; freed when finished

  std::uint64_t bytesFinished = 0;  // body bytes of the finished exchanges, for the progress line
};

/// Starts the exchange that uploads `path` (absolute) and stores its record in slot `slot`.
void apiUpload(uploadRun& run, const std::string& path, std::size_t slot);

/// Drives the started exchanges until `uploadGroup` is back at zero.
void waitForUploads(uploadRun& run);

}  // namespace tovrel
