/*
 * Selects files from the arguments, logs the skipped ones, hands each accepted file to the run
 * under its own slot and returns the run's results.
 */
#include "upload/upload_batch.h"

#include "platform/log.h"
#include "upload/api_upload.h"
#include "upload/file_selection.h"

namespace tovrel {

std::vector<apiResult> uploadBatch(const std::vector<std::string>& arguments,
                                   const uploadSettings& settings) {
  const fileSelection selection = selectFiles(arguments);
  for (const std::string& line : selection.skipped) logLine(line);
  if (selection.accepted.empty()) return {};

  uploadRun run(settings, selection.accepted.size());
  for (std::size_t slot = 0; slot < selection.accepted.size(); ++slot) {
    apiUpload(run, selection.accepted[slot], slot);
  }
  waitForUploads(run);
  // A member of a local is not moved implicitly; without std::move the results would be copied.
  return std::move(run.results);
}

}  // namespace tovrel
