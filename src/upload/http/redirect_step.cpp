#include "upload/http/redirect_step.h"

#include "upload/http/redirect_policy.h"

namespace tovrel {

std::optional<std::string> stepToRedirect(uploadExchange& exchange, long status,
                                          const std::string& next) {
  if (exchange.redirects == maxFollowedRedirects) {
    return exchange.where() + ": stopped after " + std::to_string(maxFollowedRedirects + 1) +
           " redirects";
  }
  ++exchange.redirects;
  const redirectStep step = planRedirect(status, exchange.url, next);
  exchange.post = exchange.post && step.keepPostBody;
  // Once dropped for another host, the token stays away from every later hop.
  exchange.withAuthorization = exchange.withAuthorization && step.keepAuthorization;
  exchange.referer = step.referer;
  exchange.url = next;
  if (exchange.post) exchange.workers.rewind(*exchange.body);
  return std::nullopt;
}

}  // namespace tovrel
