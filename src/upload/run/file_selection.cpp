#include "upload/run/file_selection.h"

#include "base/quote.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "upload/fetch/online_image.h"

namespace tovrel {

namespace {

constexpr const char* noSuchFile = "no such file";
constexpr const char* notAbsolute = "cannot be made absolute";

// Why `absolute` (made from an argument) is not uploaded, or "" when it is.
std::string skipReason(const std::string& absolute) {
  if (absolute.empty()) return notAbsolute;
  platform::pathStatus status;
  if (!platform::isExists(absolute, status)) return noSuchFile;
  if (status.isDirectory) return "is a directory";
  return "";
}

}  // namespace

fileSelection selectFiles(const std::vector<std::string>& arguments) {
  fileSelection selection;
  for (const std::string& argument : arguments) {
    const std::string absolute = platform::absolutePath(argument).value;
    const std::string reason = skipReason(absolute);
    if (reason.empty()) {
      selection.accepted.push_back(absolute);
    } else if ((reason == noSuchFile || reason == notAbsolute) && isOnlineAddress(argument)) {
      selection.accepted.push_back(argument);
      selection.online.push_back(argument);
    } else {
      selection.skipped.push_back("skipping " + quoteValue(argument) + ": " + reason);
    }
  }
  return selection;
}

}  // namespace tovrel
