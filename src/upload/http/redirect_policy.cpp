#include "upload/http/redirect_policy.h"

#include "base/quote.h"
#include "upload/http/request_target.h"
#include "upload/net/parsed_url.h"
#include "upload/net/redacted_url.h"
#include "upload/net/server_address.h"

namespace tovrel {
namespace {

/// The new address keeps the credentials only on the same host or below it, on the same port.
bool mayKeepAuthorization(CURLU* from, CURLU* to) {
  std::string fromHost = comparableHost(from);
  return !fromHost.empty() && isSameOrSubdomain(comparableHost(to), fromHost) &&
         effectivePort(from) == effectivePort(to);
}

/// `from` without user name, password and fragment; "" when stepping down from https to http.
std::string refererFor(CURLU* from, CURLU* to) {
  const std::string fromScheme = urlScheme(from);
  const std::string toScheme = urlScheme(to);
  if (fromScheme == "https" && toScheme == "http") return "";
  curl_url_set(from, CURLUPART_USER, nullptr, 0);
  curl_url_set(from, CURLUPART_PASSWORD, nullptr, 0);
  curl_url_set(from, CURLUPART_OPTIONS, nullptr, 0);
  curl_url_set(from, CURLUPART_FRAGMENT, nullptr, 0);
  return urlPart(from, CURLUPART_URL).value_or("");
}

}  // namespace

bool isFollowedRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

redirectStep planRedirect(long status, const std::string& fromUrl, const std::string& toUrl) {
  redirectStep step;
  step.keepPostBody = status == 307 || status == 308;
  curlUrl from = parsedUrl(fromUrl);
  curlUrl to = parsedUrl(toUrl);
  if (!from || !to) return step;
  step.keepAuthorization = mayKeepAuthorization(from.get(), to.get());
  step.referer = refererFor(from.get(), to.get());
  return step;
}

platform::status checkRedirectAddress(const std::string& next) {
  platform::status usable = checkServerAddress(withEncodedTarget(next));
  if (usable) return usable;
  // libcurl hands a Location it cannot resolve on as it came, which then has no scheme.
  if (next.find("://") == std::string::npos) {
    usable.error = "the server's Location could not be read as an address";
  }
  return {"redirected to an unusable address " + quoteValue(redactedUrl(next)) + ": " +
          usable.error};
}

}  // namespace tovrel
