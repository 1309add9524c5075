#pragma once
// Environment variables and the local clock.
// environment_posix.cpp and environment_windows.cpp implement it; CMake picks one. Texts are UTF-8.

#include <functional>
#include <optional>
#include <string>

namespace tovrel::platform {

/// The value of an environment variable, or nothing when it is unset.
std::optional<std::string> environmentVariable(const std::string& name);

/// Reads one environment variable, as environmentVariable does; tests give a table instead.
using environmentLookup = std::function<std::optional<std::string>(const std::string& name)>;

struct localDateTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
localDateTime localTimeNow();

}  // namespace tovrel::platform
