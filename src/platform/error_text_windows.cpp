#include "platform/error_text_windows.h"

#include <memory>
#include <string>
#include <string_view>

#include "base/ascii.h"
#include "platform/call_error_text.h"
#include "platform/handle_windows.h"
#include "platform/text_windows.h"
#include "platform/windows_message_text.h"

namespace tovrel::platform::detail {

std::string reasonOf(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPWSTR>(&buffer),
      0, nullptr);
  const std::unique_ptr<wchar_t, localFreeDeleter> owned(buffer);
  // The message is taken without the values of its inserts, so each is named by what the
  // failing calls concern: the file the diagnostic names before it.
  std::string reason = length > 0
                           ? withInsertsNamed(narrow(std::wstring_view(buffer, length)), "the file")
                           : std::string();
  while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n' ||
                             reason.back() == ' ' || reason.back() == '.')) {
    reason.pop_back();
  }
  if (reason.empty()) return "error " + std::to_string(code);
  return lowerInitial(reason);
}

/// "CALL PATH: REASON", the form of every file error.
std::string callError(std::string_view call, const std::string& path, DWORD code) {
  return callErrorText(call, path, reasonOf(code));
}

}  // namespace tovrel::platform::detail
