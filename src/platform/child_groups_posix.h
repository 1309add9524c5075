#pragma once
// The children ended with the program when it is interrupted: shared by the POSIX files of the
// platform layer, not part of its interface. Each child runs in a session and process group of
// its own, so that the whole group goes, together with anything the child started.
#include <sys/types.h>

namespace tovrel::platform::detail {

/// Called before a child is started: an interruption that comes while it starts waits for
/// `childStarted`, so that no child can slip through between its start and its registration.
void startingChild();

/// Called once the child started as the leader of `group`, or with 0 when it did not start:
/// from now on an interruption ends the group, and one that came meanwhile takes effect now.
void childStarted(pid_t group);

/// Called when the group's leader has ended, before it is reaped (so that its number cannot
/// have gone to another process yet): an interruption no longer ends the group.
void childEnded(pid_t group);

}  // namespace tovrel::platform::detail
