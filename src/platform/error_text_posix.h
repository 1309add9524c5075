#pragma once
// The texts of system errors: shared by the POSIX files of the platform layer, not part of its
// interface.

#include <string>
#include <string_view>

namespace tovrel::platform::detail {

/// The system's reason for `code`, starting in lower case so that it reads as part of a message.
std::string reasonOf(int code);

/// "CALL PATH: REASON", the form of every file error.
std::string callError(std::string_view call, const std::string& path, int code);

}  // namespace tovrel::platform::detail
