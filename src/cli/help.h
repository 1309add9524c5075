#pragma once
#include <string>

namespace tovrel {

/// The help text, without the line break `usage` adds after it.
std::string helpText();

/// Writes the help text and one line break to standard output.
void usage();

}  // namespace tovrel
