#pragma once
// Hands the copy text to the system clipboard and shows a desktop notification.

#include <string>

namespace tovrel {

/// Copies `copyText` to the clipboard with the tools of the system the program was built for,
/// then shows a notification. Failures are diagnostic lines; never ends the process.
void autoCopy(const std::string& copyText);

}  // namespace tovrel
