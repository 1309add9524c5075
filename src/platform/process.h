#pragma once
// Child programs, started without a command interpreter.
// process_posix.cpp and process_windows.cpp implement it; CMake picks one. Texts are UTF-8.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace tovrel::platform {

struct processRequest {
  std::string program;                 // looked up by name on the executable search path
  std::vector<std::string> arguments;  // after the program name
  std::optional<std::string> input;    // fed to standard input, which is then closed
  bool captureOutput = false;          // capture standard output instead of discarding it
  // Variables the child gets where our environment has none of that name; the user's own
  // setting stays.
  std::vector<std::pair<std::string, std::string>> environmentDefaults = {};
  // Variables the child gets as given whatever our environment says, or without a value not at
  // all.
  std::vector<std::pair<std::string, std::optional<std::string>>> environmentOverrides = {};
};

/// Runs a program without a command interpreter and waits for it; the value is its captured
/// standard output. It fails unless the program started and ended with exit status 0, with an
/// error such as "exit status N" or "exec: \"NAME\": executable file not found in $PATH".
/// The child ends with the program: on Windows however the program ends, on POSIX when the
/// program is interrupted (see interruption.h), the child running in a session of its own,
/// without the user's terminal. Every standard stream that is neither fed nor captured is
/// connected to the null device; standard error always is.
result<std::string> runProcess(const processRequest& request);

/// Whether a program of that name can be found on the executable search path.
bool isOnSearchPath(const std::string& program);

}  // namespace tovrel::platform
