#pragma once
// The notification script of the Windows hand-off, written out for powershell to run.

#include <string>

namespace tovrel {

/// Writes the notification script to a new temporary file; returns its path or "" on failure.
std::string genTmpPS1();

}  // namespace tovrel
