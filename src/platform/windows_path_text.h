#pragma once
// Windows path texts reshaped without asking the system: the parts of the Windows platform
// layer that are plain text rules, built on every system so that they can be tested anywhere.

#include <cstddef>
#include <string>
#include <string_view>

namespace tovrel {

/// The length of the root of an absolute Windows path: "C:\", "\\server\share\", a device
/// form such as "\\?\C:\" or "\\?\UNC\server\share\", or a lone "\". 0 for a relative path.
std::size_t windowsRootLength(std::u16string_view path);

/// `path` without the separators at its end, except those that belong to its root:
/// "C:\dir\name.png\" becomes "C:\dir\name.png", "C:\" stays.
std::u16string withoutTrailingSeparators(std::u16string path);

/// The paths the file functions take without the extended-length prefix are shorter than this,
/// unless long paths have been turned on for the whole system.
inline constexpr std::size_t plainPathLimit = 260;

/// An absolute, clean path (no "." or ".." elements) in the form the file functions take at any
/// length: from the limit on, "\\?\" before a drive path, "\\?\UNC\" in place of the two
/// leading separators of a network path, and every "/" written as "\". A shorter path, a
/// relative one and one already in a device form ("\\?\", "\\.\") come back unchanged.
std::u16string extendedLengthPath(std::u16string_view absolute);

/// The name WaitNamedPipeW takes for `path` when it names a named pipe: "\\HOST\pipe\NAME", with
/// "." for this machine, from that form itself, "\\.\pipe\NAME", "\\?\pipe\NAME" or
/// "\\?\UNC\HOST\pipe\NAME" (either separator, any letter case); empty for any other path.
std::u16string namedPipeWaitName(std::u16string_view path);

}  // namespace tovrel
