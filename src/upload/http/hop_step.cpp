#include "upload/http/hop_step.h"

#include "upload/http/redirect_policy.h"
#include "upload/http/request_target.h"

namespace tovrel {

namespace {

void aimAt(hopRequest& request, const std::string& url, const proxyVariables& proxies) {
  // A blank or other byte a request line cannot carry goes out percent-encoded.
  request.url = withEncodedTarget(url);
  request.proxy = chooseProxy(request.url, proxies);
}

}  // namespace

void aimFirstHop(hopRequest& request, const std::string& url, const proxyVariables& proxies) {
  aimAt(request, url, proxies);
}

platform::status stepToRedirect(hopRequest& request, long status, const std::string& next,
                                const proxyVariables& proxies) {
  if (request.redirects == maxFollowedRedirects) {
    return {request.where() + ": stopped after " + std::to_string(maxFollowedRedirects + 1) +
            " redirects"};
  }
  if (const platform::status usable = checkRedirectAddress(next); !usable) {
    return {request.where() + ": " + usable.error};
  }
  ++request.redirects;
  const redirectStep step = planRedirect(status, request.url, next);
  request.post = request.post && step.keepPostBody;
  // Once dropped for another host, the token stays away from every later hop.
  request.withAuthorization = request.withAuthorization && step.keepAuthorization;
  request.referer = step.referer;
  request.alone = false;
  aimAt(request, next, proxies);
  return {};
}

void stepToResend(hopRequest& request, bool alone) {
  if (alone) {
    ++request.closedResends;
  } else {
    ++request.refusedResends;
  }
  request.alone = alone;
}

}  // namespace tovrel
