// Environment variables and the local clock on Windows.
#include "platform/environment.h"
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <optional>
#include <string>

#include "platform/error_text_windows.h"
#include "platform/handle_windows.h"
#include "platform/text_windows.h"

namespace tovrel::platform {

using namespace detail;

std::optional<std::string> environmentVariable(const std::string& name) {
  if (name.empty() || name.find('=') != std::string::npos) return std::nullopt;
  const std::optional<std::wstring> value = wideVariable(widen(name).c_str());
  if (!value) return std::nullopt;
  return narrow(*value);
}

localDateTime localTimeNow() {
  SYSTEMTIME now{};
  ::GetLocalTime(&now);
  return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

}  // namespace tovrel::platform
