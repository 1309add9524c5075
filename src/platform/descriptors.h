#pragma once
// How many descriptors the process may hold, and telling when it has run out.
// descriptors_posix.cpp and descriptors_windows.cpp implement it; CMake picks one. Texts are UTF-8.

#include <cstddef>

namespace tovrel::platform {

/// How many descriptors (files, sockets, pipes) the process may hold open at once.
std::size_t openDescriptorLimit();

/// Whether `osError`, an error code of the system such as a failed open or socket call gives,
/// means that the process or the system has no descriptor left.
bool isDescriptorShortage(long osError);

/// Whether the process cannot take one more descriptor right now: for telling why a library
/// that does not pass on the system's error failed to open a connection.
bool isOutOfDescriptors();

}  // namespace tovrel::platform
