#include "upload/http/hop_end.h"

#include <optional>
#include <string>
#include <utility>

#include "platform/descriptors.h"
#include "upload/http/curl_text.h"
#include "upload/http/hop_verdict.h"
#include "upload/http/redirect_policy.h"
#include "upload/net/parsed_url.h"
#include "upload/net/redacted_url.h"
#include "upload/reply/reply_decoder.h"
#include "upload/reply/reply_diagnostic.h"

namespace tovrel {

namespace {

platform::result<hopEnd> failed(std::string failure) { return {hopEnd{}, std::move(failure)}; }

platform::result<hopEnd> ended(hopEnd end) { return {std::move(end), {}}; }

bool isTlsFailure(CURLcode code) {
  return code == CURLE_SSL_CONNECT_ERROR || code == CURLE_PEER_FAILED_VERIFICATION ||
         code == CURLE_SSL_CERTPROBLEM || code == CURLE_SSL_CACERT_BADFILE;
}

// Whether the hop failed on its way to the proxy: the proxy could not be resolved or reached
// (every connection of a proxied hop goes to the proxy), its own TLS handshake failed (before
// any tunnel, or with no tunnel to an http address), or it refused the tunnel.
bool failedAtProxy(const hopRequest& request, const endFacts& facts) {
  if (request.proxy.empty()) return false;
  const CURLcode code = facts.code;
  if (code == CURLE_COULDNT_RESOLVE_PROXY || code == CURLE_COULDNT_CONNECT || code == CURLE_PROXY) {
    return true;
  }
  if (isTlsFailure(code) && isHttpsUrl(request.proxy)) {
    return facts.tunnelStatus == 0 || !isHttpsUrl(request.url);
  }
  return facts.tunnelStatus != 0 && (facts.tunnelStatus < 200 || facts.tunnelStatus > 299);
}

// Turns a failed libcurl call into the diagnostic of the hop. libcurl's text may quote the
// address or the proxy whole, so their passwords are taken out of it.
std::string curlFailure(const hopRequest& request, const hopReply& reply, const endFacts& facts) {
  std::string reason = facts.curlText;
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
  if (reason.empty()) reason = curl_easy_strerror(facts.code);
  reason = withoutPasswords(reason, {request.url, request.proxy});
  // libcurl reports a socket the system refused as a failed connection, mostly without the
  // system's error; say why.
  if (platform::isDescriptorShortage(facts.osError) || reply.outOfDescriptors) {
    reason += ": too many open files";
  }
  if (failedAtProxy(request, facts)) {
    reason = "connecting to the proxy " + redactedUrl(request.proxy) + " failed: " + reason;
  }
  return request.where() + ": " + reason;
}

// Whether a GOAWAY says that the server never processed the attempt's stream. A hop on a
// connection of its own has a connection cache of its own, whose numbers name other connections
// than the lane's.
bool isAttemptBeyondGoaway(const hopRequest& request, const hopReply& reply,
                           const connectionGoaways& goaways) {
  return !request.alone && reply.attempt.stream && isBeyondGoaway(goaways, *reply.attempt.stream);
}

hopFacts verdictFacts(const hopRequest& request, const hopReply& reply, std::uint64_t bodyLength,
                      const endFacts& end, const connectionGoaways& goaways) {
  const replyState& last = reply.reply;
  hopFacts facts;
  facts.code = end.code;
  facts.errorText = !end.curlText.empty();
  facts.errorTextOfConnection = isConnectionFailureText(end.curlText);
  facts.http2 = end.http2;
  facts.status = end.status;
  // A proxy's answer to CONNECT has a head too, but no status of the hop's own.
  facts.headComplete = last.head.complete && end.status != 0;
  facts.endKnown = last.head.contentLength.has_value() || last.head.chunked;
  facts.bodyWhole = facts.headComplete && isReplyWhole(last);
  facts.proxied = !request.proxy.empty();
  facts.replyTooLarge = reply.tooLarge;
  facts.replyUnreadable = !reply.unreadable.empty();
  facts.resendRefused = reply.resendRefused;
  facts.streamsRefused = reply.streamsRefused;
  facts.streamRefused = reply.streamRefused;
  facts.http2Stream = reply.attempt.onHttp2;
  facts.streamClosed = reply.attempt.streamClosed;
  facts.beyondGoaway = isAttemptBeyondGoaway(request, reply, goaways);
  facts.bodyLeft = request.post && end.sent < bodyLength;
  facts.bodyStarted = request.post && end.sent > 0;
  facts.closedResends = request.closedResends;
  facts.refusedResends = request.refusedResends;
  return facts;
}

// "HTTP 413 Request Entity Too Large", or without a reason phrase over HTTP/2. The phrase is
// the server's or a proxy's own text, which must not reach the terminal as controls.
std::string statusText(long status, const std::string& reason) {
  return "HTTP " + std::to_string(status) + (reason.empty() ? "" : " " + printableText(reason, 80));
}

// A transfer that failed after the final reply's head came: the status is named, as the rest of
// the reply is lost.
std::string transferFailure(const hopRequest& request, const hopReply& reply, const hopFacts& facts,
                            const endFacts& end) {
  std::string failure = curlFailure(request, reply, end);
  if (!facts.headComplete || facts.status == 0) return failure;
  return failure + " (after the reply's head, " +
         statusText(facts.status, reply.reply.head.reason) + ", had come)";
}

// Where a redirect goes. libcurl names the address only for a transfer it finished itself; one
// that stopped once its reply had come whole has the Location header, taken relative to the hop.
std::optional<std::string> redirectTarget(const hopRequest& request, const replyHead& head,
                                          const endFacts& end) {
  if (!isFollowedRedirect(end.status)) return std::nullopt;
  if (end.redirectUrl) return end.redirectUrl;
  if (head.location.empty()) return std::nullopt;
  return resolvedUrl(request.url, head.location);
}

}  // namespace

platform::result<hopEnd> judgeEndOfHop(const hopRequest& request, const hopReply& reply,
                                       std::uint64_t bodyLength, const endFacts& end,
                                       const connectionGoaways& goaways) {
  const hopFacts facts = verdictFacts(request, reply, bodyLength, end, goaways);
  const replyState& last = reply.reply;
  const hopVerdict verdict = judgeHop(facts);
  switch (verdict) {
    case hopVerdict::replyTooLarge:
      return failed(request.where() + ": reply larger than " + maxReplySizeText());
    case hopVerdict::replyUnreadable:
      return failed(request.where() + ": reading the reply failed: " + reply.unreadable);
    case hopVerdict::streamsRefused:
      return failed(request.where() + ": the server refused the request's HTTP/2 stream " +
                    "(REFUSED_STREAM) " + std::to_string(request.refusedResends + 1) +
                    " times without processing it");
    case hopVerdict::resendRefused:
      return failed(request.where() +
                    ": the connection broke after the request went out and before any reply "
                    "came; it is not sent again, as the server may have stored it already");
    case hopVerdict::proxyAuthentication:
      return failed(request.where() + ": the proxy " + redactedUrl(request.proxy) +
                    " refused the request: " + statusText(facts.status, last.head.reason) +
                    " (it asks for a user name and password)");
    case hopVerdict::timedOut:
      return failed(timeLimitFailure(request));
    case hopVerdict::headerLineTooLong:
      return failed(request.where() +
                    ": the reply's header is too large: one of its lines is longer than the "
                    "100 KiB the HTTP client accepts");
    case hopVerdict::transferFailed:
      return failed(transferFailure(request, reply, facts, end));
    case hopVerdict::streamClosed:
      return failed(request.where() + ": the server ended the request before it had read " +
                    "the whole body, and no reply of it came through (" +
                    std::to_string(request.closedResends + 1) + " times)");
    case hopVerdict::sendAgain:
    case hopVerdict::restartRefused: {
      hopEnd resent;
      resent.what = hopEnd::kind::resent;
      resent.alone = verdict == hopVerdict::sendAgain;
      return ended(std::move(resent));
    }
    case hopVerdict::useReply:
      break;
  }

  if (std::optional<std::string> next = redirectTarget(request, last.head, end)) {
    hopEnd redirected;
    redirected.what = hopEnd::kind::redirected;
    redirected.status = end.status;
    redirected.next = std::move(*next);
    return ended(std::move(redirected));
  }

  if (last.gzip) {
    const platform::status whole = checkGzipEnd(*last.gzip);
    if (!whole) return failed(request.where() + ": reading the reply failed: " + whole.error);
  }
  platform::result<apiResult> decoded = decodeReply(last.body);
  if (!decoded) {
    return failed(request.where() + ": " +
                  undecodedReplyMessage(end.status, last.head.reason, last.head.contentType,
                                        last.body, decoded.error));
  }
  hopEnd replied;
  replied.record = std::move(decoded.value);
  return ended(std::move(replied));
}

platform::result<hopEnd> endOfHop(const uploadExchange& exchange, CURLcode code) {
  return judgeEndOfHop(exchange.request, exchange.reply, exchange.body->length(),
                       readEnd(exchange.easy.get(), code, exchange.reply.curlError),
                       exchange.goaways);
}

}  // namespace tovrel
