#pragma once
// Addresses as diagnostics show them.

#include <string>

namespace tovrel {

/// `url` with any password removed (user name kept), for messages. Text that does not parse as
/// an address comes back with anything between "://" and "@" removed.
std::string redactedUrl(const std::string& url);

}  // namespace tovrel
