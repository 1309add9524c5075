#include "upload/run/api_upload.h"

#include "upload/run/upload_driver.h"

namespace tovrel {

std::vector<apiResult> apiUpload(const uploadSettings& settings,
                                 const std::vector<std::string>& paths) {
  return uploadDriver(settings, paths).run();
}

}  // namespace tovrel
