#include "upload/run/upload_batch.h"

#include "platform/log.h"
#include "upload/fetch/online_image.h"
#include "upload/run/api_upload.h"
#include "upload/run/file_selection.h"

namespace tovrel {

std::vector<apiResult> uploadBatch(const std::vector<std::string>& arguments,
                                   const uploadSettings& settings) {
  const fileSelection selection = selectFiles(arguments);
  for (const std::string& line : selection.skipped) logLine(line);
  if (selection.accepted.empty()) return {};
  // The images named by addresses are fetched while the files upload; each upload of one
  // waits for its fetch.
  const onlineFetches fetches(selection.online, settings);
  return apiUpload(settings, selection.accepted);
}

}  // namespace tovrel
