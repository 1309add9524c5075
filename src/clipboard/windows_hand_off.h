#pragma once
// The Windows hand-off. It is portable code on top of the platform layer, built on every system
// so that it is tested everywhere; only a Windows build calls it from autoCopy.

#include <string>
#include <string_view>

namespace tovrel {

/// `clip`, then the toast script run by `powershell -File`.
void windowsHandOff(const std::string& copyText);

/// What `clip` is fed for `copyText`: a UTF-16LE byte-order mark, then the text in UTF-16LE with
/// every line feed written as carriage return and line feed. A byte sequence that is not UTF-8
/// becomes U+FFFD.
std::string clipInput(std::string_view copyText);

}  // namespace tovrel
