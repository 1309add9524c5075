#pragma once
// A short wait of the calling thread. pause_posix.cpp and pause_windows.cpp implement it; CMake
// picks one.

#include <chrono>

namespace tovrel::platform {

/// Waits about `span` (well under a millisecond to a few). Where the system cannot wait that
/// briefly, it does not wait at all: a wait rounded up to a clock tick of many milliseconds
/// would cost more than it saves.
void pauseBriefly(std::chrono::microseconds span);

}  // namespace tovrel::platform
