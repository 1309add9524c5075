#pragma once
// The hand-off of the system this program is built for. CMake compiles exactly one
// system_hand_off_*.cpp (Windows, macOS, Linux, or none for any other system), the same
// compile-time choice as the platform layer makes.

#include <string>

namespace tovrel {

void systemHandOff(const std::string& copyText);

}  // namespace tovrel
