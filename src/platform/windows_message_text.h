#pragma once
// The system's error messages on Windows reshaped without asking the system: a plain text rule,
// built on every system so that it can be tested anywhere.

#include <string>
#include <string_view>

namespace tovrel {

/// `message` with each of its inserts ("%1", "%2!s!", ...) written as `name`: the messages are
/// taken without the values their inserts stand for, and some of them begin with one ("%1 is
/// not a valid Win32 application"). "%%" and a "%" followed by anything else stay as they are.
std::string withInsertsNamed(std::string_view message, std::string_view name);

}  // namespace tovrel
