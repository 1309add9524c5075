#pragma once
// Which proxy, if any, a request goes through: chosen here from the standard environment
// variables, per request, and handed to the HTTP client explicitly so that its own reading of
// the environment never applies.

#include <functional>
#include <optional>
#include <string>

namespace tovrel {

/// Reads one environment variable; nothing when unset.
using environmentLookup = std::function<std::optional<std::string>(const std::string& name)>;

/// The proxy for a request to `url` ("http://proxy:3128"), or "" for a direct connection.
/// HTTPS_PROXY (else HTTP_PROXY when empty) for https, HTTP_PROXY for http, upper or lower case;
/// NO_PROXY/no_proxy names hosts, domain suffixes, addresses, CIDR ranges, optional ports and "*";
/// localhost and loopback addresses are never proxied; a proxy without a scheme is an http proxy,
/// and an http or https proxy without a port is given its scheme's port (80 or 443).
std::string chooseProxy(const std::string& url, const environmentLookup& lookup);

/// Why the HTTP client cannot use `proxy` (as chooseProxy gives it), or "" when it can: the
/// client's own complaint would quote the value, password and all.
std::string proxyProblem(const std::string& proxy);

}  // namespace tovrel
