/*
 * Tests paths with a single status lookup, which isExists hands to isFile through `status`.
 */
#include "upload/file_predicates.h"

namespace tovrel {

bool isExists(const std::string& path, platform::pathStatus& status) {
  status = platform::statusOf(path);
  return status.exists;
}

bool isFile(const std::string& path) {
  platform::pathStatus status;
  // Anything but a directory passes, so pipes and devices do too.
  return isExists(path, status) && !status.isDirectory;
}

}  // namespace tovrel
