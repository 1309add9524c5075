#pragma once
// The command-line grammar: single- or double-dash options, "name=value" or the next argument
// as value, "--" and the first non-option argument end the options.

#include <string>
#include <vector>

#include "cli/options.h"

namespace tovrel {

struct parsedCommandLine {
  bool ok = false;
  std::string error;  // the grammar error, without a line break, when !ok
  cliOptions options;
  std::vector<std::string> files;  // the positional arguments, in order
};

/// Parses the arguments after the program name.
parsedCommandLine parseCommandLine(const std::vector<std::string>& arguments);

}  // namespace tovrel
