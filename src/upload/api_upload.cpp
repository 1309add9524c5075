#include "upload/api_upload.h"

#include "upload/upload_driver.h"

namespace tovrel {

std::vector<apiResult> apiUpload(const uploadSettings& settings,
                                 const std::vector<std::string>& paths) {
  uploadDriver driver(settings, paths.size());
  for (std::size_t slot = 0; slot < paths.size(); ++slot) driver.add(paths[slot], slot);
  return driver.run();
}

}  // namespace tovrel
