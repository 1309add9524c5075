// Environment variables and the local clock on Windows.
#include <optional>
#include <string>

#include "platform/environment.h"
#include "platform/error_text_windows.h"
#include "platform/handle_windows.h"
#include "platform/text_windows.h"
#include "platform/windows_api.h"

namespace tovrel::platform {

using namespace detail;

std::optional<std::string> environmentVariable(const std::string& name) {
  // Windows keeps hidden entries such as "=C:" for each drive's current directory; names with '='
  // are refused before the lookup, so these read as unset, as does an empty name.
  if (name.empty() || name.find('=') != std::string::npos) return std::nullopt;
  const std::optional<std::wstring> value = wideVariable(widen(name).c_str());
  if (!value) return std::nullopt;
  return narrow(*value);
}

localDateTime localTimeNow() {
  SYSTEMTIME now{};
  ::GetLocalTime(&now);
  // SYSTEMTIME already holds the full year and months from 1, so nothing is added.
  return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

}  // namespace tovrel::platform
