#pragma once
// What a platform call that can fail gives back.

#include <string>

namespace tovrel::platform {

/// The value of a call that can fail, or why it failed: `error` is one text ready for a
/// diagnostic (the call, the path and the system's reason), empty when the call succeeded.
template <class T>
struct result {
  T value{};
  std::string error;  // empty when the call succeeded
  explicit operator bool() const { return error.empty(); }
};

/// The outcome of a call that can fail and gives nothing back: `error` as in `result`.
struct status {
  std::string error;  // empty when the call succeeded
  explicit operator bool() const { return error.empty(); }
};

}  // namespace tovrel::platform
