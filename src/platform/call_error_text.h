#pragma once
// The form every file error of the platform layer takes, on every system: "CALL PATH: REASON".
// Internal to the platform layer; error_text_posix.h and error_text_windows.h supply the reason.

#include <string>
#include <string_view>

namespace tovrel::platform::detail {

inline std::string callErrorText(std::string_view call, const std::string& path,
                                 std::string_view reason) {
  std::string text(call);
  text += ' ';
  text += path;
  text += ": ";
  text += reason;
  return text;
}

}  // namespace tovrel::platform::detail
