#pragma once
// Addresses as diagnostics show them.

#include <string>
#include <vector>

namespace tovrel {

/// `url` with any password removed (user name kept), for messages. Text that does not parse as
/// an address comes back with anything between "://" and "@" removed.
std::string redactedUrl(const std::string& url);

/// `text` (the HTTP client's reason for a failure) with every password of `urls` taken out: an
/// address quoted whole is shown as redactedUrl shows it, and the password itself, as written
/// or decoded, is replaced by "***" wherever else it appears.
std::string withoutPasswords(std::string text, const std::vector<std::string>& urls);

}  // namespace tovrel
