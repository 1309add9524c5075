// The questions about a path answered from its status, on every system.
#include "platform/files.h"

namespace tovrel::platform {

bool isExists(const std::string& path, pathStatus& status) {
  status = statusOf(path);
  return status.exists;
}

bool isFile(const std::string& path) {
  pathStatus status;
  return isExists(path, status) && !status.isDirectory;
}

}  // namespace tovrel::platform
