// Environment variables and the local clock on POSIX.
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "platform/environment.h"

namespace tovrel::platform {

std::optional<std::string> environmentVariable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  // Copied, because a later change to the environment may invalidate getenv's pointer.
  return std::string(value);
}

localDateTime localTimeNow() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  // On failure every field stays 0, and month 0 is no real date.
  if (::localtime_r(&now, &parts) == nullptr) return {};
  // tm_year counts from 1900 and tm_mon from 0: 124 and 0 give 2024 and 1.
  return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
          parts.tm_hour,        parts.tm_min,     parts.tm_sec};
}

}  // namespace tovrel::platform
