#pragma once
// Which proxy, if any, a request goes through: chosen here from the standard environment
// variables, read once as the run starts, per request, and handed to the HTTP client explicitly
// so that its own reading of the environment never applies.

#include <string>

#include "platform/environment.h"
#include "platform/result.h"

namespace tovrel {

/// The proxy variables as a run reads them: each the upper-case variable, else the lower-case
/// one, without surrounding blanks; "" when both are unset or empty.
struct proxyVariables {
  std::string https;    // HTTPS_PROXY, https_proxy
  std::string http;     // HTTP_PROXY, http_proxy
  std::string noProxy;  // NO_PROXY, no_proxy
};

proxyVariables proxyVariablesFrom(const platform::environmentLookup& lookup);

/// The proxy for a request to `url` ("http://proxy:3128"), or "" for a direct connection.
/// HTTPS_PROXY (else HTTP_PROXY when empty) for https, HTTP_PROXY for http, upper or lower case;
/// NO_PROXY/no_proxy names hosts, domain suffixes, addresses, CIDR ranges, optional ports and "*";
/// localhost and loopback addresses are never proxied; a proxy without a scheme is an http proxy,
/// and an http or https proxy without a port is given its scheme's port (80 or 443).
std::string chooseProxy(const std::string& url, const proxyVariables& variables);

/// Whether the HTTP client can use `proxy` (as chooseProxy gives it), and why not: the client's
/// own complaint would quote the value, password and all.
platform::status checkProxy(const std::string& proxy);

}  // namespace tovrel
