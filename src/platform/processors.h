#pragma once
// How many processors the process may run on. processors_posix.cpp and processors_windows.cpp
// implement it; CMake picks one.

#include <cstddef>

namespace tovrel::platform {

/// The processors this process may run on: those of its affinity mask (as `taskset` or a
/// container's processor set leave it), else those the system has online; at least one.
std::size_t usableProcessors();

}  // namespace tovrel::platform
