#pragma once
// Setting up an exchange's libcurl handle: once, the options every hop shares (the callbacks,
// TLS and trust, the protocols); then, for each hop, its address, proxy, headers and what is
// left of the time limit. A failure comes back as the hop's diagnostic line.

#include <optional>
#include <string>

#include "upload/http/upload_exchange.h"

namespace tovrel {

/// Sets the options that stay the same on every hop of `exchange`.
std::optional<std::string> setFixedOptions(uploadExchange& exchange);

/// Sets up the exchange's current hop (`url`, `post`, `withAuthorization`, `referer`) on its
/// handle, ready to be handed to the multi handle.
std::optional<std::string> setUpHop(uploadExchange& exchange);

}  // namespace tovrel
