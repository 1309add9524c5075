#pragma once
#include <string>

#include "platform/console.h"

namespace tovrel {

/// The help text, without the line break `usage` adds after it.
std::string helpText();

/// Writes the help text and one line break to standard output.
platform::outputWrite usage();

}  // namespace tovrel
