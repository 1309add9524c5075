#include "platform/error_text_posix.h"

#include <cstring>
#include <string>
#include <string_view>

#include "base/ascii.h"
#include "platform/call_error_text.h"

namespace tovrel::platform::detail {

namespace {

// strerror_r comes in a GNU form returning the text and a POSIX form filling the buffer.
[[maybe_unused]] const char* errorTextFrom(const char* text, const char*) { return text; }
[[maybe_unused]] const char* errorTextFrom(int, const char* buffer) { return buffer; }

}  // namespace

/// The system's reason for `code`, starting in lower case so that it reads as part of a message.
std::string reasonOf(int code) {
  char buffer[256] = "unknown error";
  std::string reason = errorTextFrom(strerror_r(code, buffer, sizeof buffer), buffer);
  return lowerInitial(reason);
}

/// "CALL PATH: REASON", the form of every file error.
std::string callError(std::string_view call, const std::string& path, int code) {
  return callErrorText(call, path, reasonOf(code));
}

}  // namespace tovrel::platform::detail
