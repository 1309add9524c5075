#pragma once
// Ending the program as an interruption ends it: shared by the Windows files of the platform
// layer, not part of its interface.

namespace tovrel::platform::detail {

/// Ends the children, deletes the files registered with removeOnInterruption and ends the
/// program with the status an interrupted console program has (STATUS_CONTROL_C_EXIT), saying
/// nothing.
[[noreturn]] void endInterrupted();

/// Whether an interruption is ending the program: a child that ended with STATUS_CONTROL_C_EXIT
/// meanwhile was ended by it, and its status is no failure to report. Any other time that status
/// is the child's own.
bool isEndingInterrupted();

/// Makes an interruption end the program through endInterrupted, once and for all; called before
/// a child starts, so that the program ends the same way whichever of them sees it first.
void endInterruptedOnInterruption();

}  // namespace tovrel::platform::detail
