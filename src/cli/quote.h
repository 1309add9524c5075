#pragma once
#include <string>
#include <string_view>

namespace tovrel {

/// `text` in double quotes with backslash escapes for quotes, backslashes, control bytes, bytes
/// that are not valid UTF-8 and unprintable characters; printable characters stand unchanged.
std::string quoteValue(std::string_view text);

}  // namespace tovrel
