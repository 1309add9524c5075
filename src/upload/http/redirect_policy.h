#pragma once
// What a redirected request keeps: its method and body, the Authorization header, a Referer;
// and whether it can go where the redirect points at all.

#include <string>

#include "platform/result.h"

namespace tovrel {

/// Redirect responses followed before the next one is a failure.
constexpr int maxFollowedRedirects = 9;

struct redirectStep {
  bool keepPostBody = false;       // 307, 308: repeat the POST with its body; else continue as GET
  bool keepAuthorization = false;  // same host and port, or a subdomain of it with the same port
  std::string referer;  // the previous address without user name or password; "" for none
};

/// Whether `status` is a redirect this client follows (301, 302, 303, 307, 308).
bool isFollowedRedirect(long status);

/// The step from the request to `fromUrl` answered with `status` to `toUrl` (absolute).
redirectStep planRedirect(long status, const std::string& fromUrl, const std::string& toUrl);

/// Fails with "redirected to an unusable address "NEXT": REASON" when the address `next` a
/// redirect gave, with its target percent-encoded as it is sent, cannot be handed to libcurl.
/// An address without a scheme is a Location that could not be read as one at all.
platform::status checkRedirectAddress(const std::string& next);

}  // namespace tovrel
