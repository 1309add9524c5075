#pragma once
// Questions about a path, answered from its status.

#include <string>

#include "platform/platform.h"

namespace tovrel::platform {

/// Whether the status of `path` can be read (symbolic links followed); `status` receives it.
bool isExists(const std::string& path, pathStatus& status);

/// Whether `path` exists and is not a directory.
bool isFile(const std::string& path);

}  // namespace tovrel::platform
