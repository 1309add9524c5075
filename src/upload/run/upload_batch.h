#pragma once
// The upload batch: every named file that exists, and every online image named by an address, is
// uploaded at once, one exchange each, and the reply records come back in argument order. A
// failing exchange or fetch ends the process.

#include <string>
#include <vector>

#include "record/api_result.h"
#include "upload/run/upload_settings.h"

namespace tovrel {

/// Uploads the files among `arguments` that exist and the images of the addresses among them
/// that name no file (others are skipped with a diagnostic line), and returns one record per
/// accepted argument, in argument order.
std::vector<apiResult> uploadBatch(const std::vector<std::string>& arguments,
                                   const uploadSettings& settings);

}  // namespace tovrel
