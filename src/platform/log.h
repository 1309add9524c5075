#pragma once
// The diagnostic log: one line per event on standard error, "YYYY/MM/DD HH:MM:SS message",
// each line written whole so that lines from concurrent uploads never interleave.

#include <string_view>

namespace tovrel {

/// Writes one diagnostic line; a line break is added when the message lacks one.
void logLine(std::string_view message);

/// Writes one diagnostic line and ends the process with exitUploadFailed (1).
[[noreturn]] void logFatal(std::string_view message);

}  // namespace tovrel
