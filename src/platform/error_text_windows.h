#pragma once
// The texts of system errors: shared by the Windows files of the platform layer, not part of
// its interface.
#include <string>
#include <string_view>

#include "platform/windows_api.h"

namespace tovrel::platform::detail {

/// The system's reason for `code`, starting in lower case and without the closing full stop,
/// so that it reads as the end of a message.
std::string reasonOf(DWORD code);

/// "CALL PATH: REASON", the form of every file error.
std::string callError(std::string_view call, const std::string& path, DWORD code);

}  // namespace tovrel::platform::detail
