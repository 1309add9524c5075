#include "upload/run/file_selection.h"

#include "base/quote.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/result.h"
#include "upload/fetch/online_image.h"
#include "upload/net/redacted_url.h"

namespace tovrel {

namespace {

constexpr const char* isDirectory = "is a directory";

// Fails, saying why, when `absolute` (made from an argument) is not uploaded.
platform::status checkUploadable(const std::string& absolute) {
  if (absolute.empty()) return {"cannot be made absolute"};
  platform::pathStatus status;
  if (!platform::isExists(absolute, status)) {
    return {status.unreadable.empty() ? "no such file" : status.unreadable};
  }
  if (status.isDirectory) return {isDirectory};
  return {};
}

}  // namespace

fileSelection selectFiles(const std::vector<std::string>& arguments) {
  fileSelection selection;
  for (const std::string& argument : arguments) {
    const std::string absolute = platform::absolutePath(argument).value;
    const platform::status uploadable = checkUploadable(absolute);
    if (uploadable) {
      selection.accepted.push_back(absolute);
    } else if (uploadable.error != isDirectory && isOnlineAddress(argument)) {
      selection.accepted.push_back(argument);
      selection.online.push_back(argument);
    } else {
      // An address that is not fetched (another scheme, a blank in it) may still carry a
      // password, which a diagnostic must not show.
      const std::string shown =
          argument.find("://") == std::string::npos ? argument : redactedUrl(argument);
      selection.skipped.push_back("skipping " + quoteValue(shown) + ": " + uploadable.error);
    }
  }
  return selection;
}

}  // namespace tovrel
