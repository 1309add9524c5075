#pragma once
// How many descriptors the process may hold, and telling when it has run out.
// descriptors_posix.cpp and descriptors_windows.cpp implement it; CMake picks one. Texts are UTF-8.

#include <cstddef>
#include <cstdint>

namespace tovrel::platform {

/// How many descriptors (files, sockets, pipes) the process may hold open at once.
std::size_t openDescriptorLimit();

/// Whether `osError`, an error code of the system such as a failed open or socket call gives,
/// means that the process or the system has no descriptor left.
bool isDescriptorShortage(long osError);

/// A socket for a connection, or why there is none.
struct openedSocket {
  std::uintptr_t handle = 0;  // the system's socket, when `opened`
  bool opened = false;
  bool outOfDescriptors = false;  // refused for want of a descriptor
};

/// Opens a socket as socket() does. A library that reports a refused socket only as a failed
/// connection can then still tell that the descriptors ran out, as it happened, on this call.
openedSocket openSocket(int family, int type, int protocol);

}  // namespace tovrel::platform
