#pragma once
// The Linux and macOS hand-offs. Portable code on top of the platform layer, built on every
// system so that both are tested everywhere; autoCopy calls the one of the build's system.

#include <string>

namespace tovrel {

/// `wl-copy`, `xclip` or `xsel`, whichever is found first, then `notify-send`.
void linuxHandOff(const std::string& copyText);
/// `pbcopy`, then `osascript`.
void macHandOff(const std::string& copyText);

}  // namespace tovrel
