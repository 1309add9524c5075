#pragma once
// The steps that set what an exchange's hop asks for: the first hop, the step to a redirect's
// address, and the same hop sent again. Nothing else changes a hopRequest.

#include <string>

#include "platform/result.h"
#include "upload/http/upload_exchange.h"
#include "upload/net/proxy_choice.h"

namespace tovrel {

/// Aims the exchange's first hop at `url`: its target percent-encoded where a request line
/// cannot carry a byte, and the proxy `proxies` choose for it.
void aimFirstHop(hopRequest& request, const std::string& url, const proxyVariables& proxies);

/// Makes the address `next`, which a reply with `status` named, the current hop, as the
/// redirect policy says: whether the form and the token go along, and the Referer. Fails when
/// the exchange has already followed as many redirects as it may, or libcurl cannot be given
/// `next`; the hop is then left as it was.
platform::status stepToRedirect(hopRequest& request, long status, const std::string& next,
                                const proxyVariables& proxies);

/// Has the current hop go out again: on a connection of its own when `alone` (the server ended
/// the request under the body), else again among the others (it refused the stream).
void stepToResend(hopRequest& request, bool alone);

}  // namespace tovrel
