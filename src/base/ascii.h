#pragma once
// ASCII case, for the names protocols compare without regard to case (schemes, hosts, header
// names); bytes outside A-Z stay as they are, whatever the locale.

#include <string>

namespace tovrel {

/// `text` with A-Z turned into a-z.
std::string lowerAscii(std::string text);

}  // namespace tovrel
