#pragma once
// Setting up an exchange's libcurl handle: once, the options every hop shares (the callbacks,
// TLS and trust, the protocols); then, for each hop, its address, proxy, headers and what is
// left of the time limit. A failure comes back as the hop's diagnostic line.

#include "platform/result.h"
#include "upload/http/upload_exchange.h"

namespace tovrel {

/// Sets the options that stay the same on every hop of `exchange`.
platform::status setFixedOptions(uploadExchange& exchange);

/// Sets up the hop the exchange's request asks for on its handle, ready to be handed to the
/// multi handle, and forgets what earlier hops' replies gave.
platform::status setUpHop(uploadExchange& exchange);

}  // namespace tovrel
