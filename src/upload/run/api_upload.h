#pragma once
// The upload exchanges of one run: each file's form posted to the upload API, redirects
// followed, the reply decoded into the file's record. They all run at once (see
// upload_driver.h); the first failure of any of them ends the process with a diagnostic line.

#include <string>
#include <vector>

#include "record/api_result.h"
#include "upload/run/upload_settings.h"

namespace tovrel {

/// Uploads the files of `paths` (absolute) as `settings` say and returns their records in the
/// same order.
std::vector<apiResult> apiUpload(const uploadSettings& settings,
                                 const std::vector<std::string>& paths);

}  // namespace tovrel
