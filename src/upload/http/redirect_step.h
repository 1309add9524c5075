#pragma once
// The step from one hop of an exchange to the next, when a reply redirects it.

#include <optional>
#include <string>

#include "upload/http/upload_exchange.h"

namespace tovrel {

/// Makes the address `next`, which a reply with `status` named, the exchange's current hop, as
/// the redirect policy says: whether the form and the token go along, and the Referer. The
/// failure when the exchange has already followed as many redirects as it may.
std::optional<std::string> stepToRedirect(uploadExchange& exchange, long status,
                                          const std::string& next);

}  // namespace tovrel
