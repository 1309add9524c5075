#pragma once
// Whether an address can be handed to libcurl as a server to ask: the one the user gave, a
// redirect's, an online image's.

#include <string>

#include "platform/result.h"

namespace tovrel {

/// Fails with why libcurl cannot be given `url`: it must parse as it is, without a scheme
/// guessed for it, name http or https, and have a host name in ASCII.
platform::status checkServerAddress(const std::string& url);

}  // namespace tovrel
