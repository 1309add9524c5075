#pragma once
// What start-up found of the standard streams: shared by the POSIX files of the platform layer,
// not part of its interface.

namespace tovrel::platform::detail {

/// Notes that the process was started with standard output closed. Start-up puts /dev/null in
/// its place, so that no file opened later takes the number; text written there reaches no one,
/// so writing it must fail.
void noteStartedWithoutStdout();

}  // namespace tovrel::platform::detail
