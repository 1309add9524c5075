#pragma once
#include <string>
#include <string_view>

namespace tovrel {

/// `text` in double quotes with backslash escapes for quotes, backslashes, control bytes, bytes
/// that are not valid UTF-8 and unprintable characters; printable characters stand unchanged.
std::string quoteValue(std::string_view text);

/// `text` with the same escapes for control bytes, invalid UTF-8 and unprintable characters,
/// but no quotes around it and quotes and backslashes left as they are: for paths and other
/// names shown in a diagnostic line, which must stay one line and reach the terminal inert.
std::string escapeUnprintable(std::string_view text);

}  // namespace tovrel
