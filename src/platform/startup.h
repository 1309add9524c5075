#pragma once
// Process start-up and end.
// startup_posix.cpp and startup_windows.cpp implement it; CMake picks one. Texts are UTF-8.

#include <string>
#include <vector>

namespace tovrel::platform {

/// Puts the standard streams in binary mode, raises the soft limit on open files to the hard
/// limit, so that a batch of hundreds of uploads does not run out of descriptors, makes writes
/// to a closed pipe or beyond the file-size limit fail instead of ending the process, and sizes
/// the memory allocator's steps for many threads' buffers.
void prepareProcess();

/// The command-line arguments after the program name, as UTF-8.
std::vector<std::string> processArguments(int argc, char** argv);

/// Ends the process at once with `status`, from any thread, without running destructors of
/// objects other threads may still be using.
[[noreturn]] void terminateProcess(int status);

}  // namespace tovrel::platform
