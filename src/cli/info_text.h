#pragma once

#include <string>

namespace tovrel {

/// The six lines printed by --info, each ending with a line break.
std::string infoText();

}  // namespace tovrel
