#pragma once
// The driver of one run: it plans the run (see run_plan.h), runs each lane on a thread of its
// own, which it owns and joins, draws the progress line while they work, and is the one place
// that ends the run, with the first failure's diagnostic line: it stops the other lanes, joins
// their threads and ends the process. Lanes and workers report failures as values.

#include <cstddef>
#include <string>
#include <vector>

#include "record/api_result.h"
#include "upload/http/curl_handles.h"
#include "upload/run/upload_settings.h"

namespace tovrel {

class uploadDriver {
 public:
  /// A driver for uploading `paths` (absolute), one slot each; ends the run when the HTTP
  /// client cannot start.
  uploadDriver(const uploadSettings& settings, const std::vector<std::string>& paths);
  uploadDriver(const uploadDriver&) = delete;
  uploadDriver& operator=(const uploadDriver&) = delete;

  /// Uploads every file and returns the records by slot; ends the run at the first failure.
  std::vector<apiResult> run();

 private:
  [[noreturn]] void endRun(const std::string& failure);

  curlGlobal global_;
  const uploadSettings& settings_;
  const std::vector<std::string>& paths_;
};

}  // namespace tovrel
