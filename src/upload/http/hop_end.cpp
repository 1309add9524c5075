#include "upload/http/hop_end.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "platform/descriptors.h"
#include "upload/http/hop_verdict.h"
#include "upload/http/redirect_policy.h"
#include "upload/net/parsed_url.h"
#include "upload/net/redacted_url.h"
#include "upload/reply/reply_decoder.h"
#include "upload/reply/reply_diagnostic.h"

namespace tovrel {

namespace {

hopEnd failed(std::string failure) {
  hopEnd end;
  end.failure = std::move(failure);
  return end;
}

bool isTlsFailure(CURLcode code) {
  return code == CURLE_SSL_CONNECT_ERROR || code == CURLE_PEER_FAILED_VERIFICATION ||
         code == CURLE_SSL_CERTPROBLEM || code == CURLE_SSL_CACERT_BADFILE;
}

// Whether the hop failed on its way to the proxy: the proxy could not be resolved or reached
// (every connection of a proxied hop goes to the proxy), its own TLS handshake failed (before
// any tunnel, or with no tunnel to an http address), or it refused the tunnel.
bool failedAtProxy(const uploadExchange& exchange, CURLcode code) {
  if (exchange.proxy.empty()) return false;
  if (code == CURLE_COULDNT_RESOLVE_PROXY || code == CURLE_COULDNT_CONNECT || code == CURLE_PROXY) {
    return true;
  }
  long tunnelStatus = 0;
  curl_easy_getinfo(exchange.easy.get(), CURLINFO_HTTP_CONNECTCODE, &tunnelStatus);
  if (isTlsFailure(code) && isHttpsUrl(exchange.proxy)) {
    return tunnelStatus == 0 || !isHttpsUrl(exchange.url);
  }
  return tunnelStatus != 0 && (tunnelStatus < 200 || tunnelStatus > 299);
}

// Turns a failed libcurl call into the diagnostic of the hop. libcurl's text may quote the
// address or the proxy whole, so their passwords are taken out of it.
std::string curlFailure(const uploadExchange& exchange, CURLcode code) {
  std::string reason = exchange.errorBuffer;
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
  if (reason.empty()) reason = curl_easy_strerror(code);
  reason = withoutPasswords(reason, {exchange.url, exchange.proxy});
  // libcurl reports a socket the system refused as a failed connection, mostly without the
  // system's error; say why.
  long osError = 0;
  curl_easy_getinfo(exchange.easy.get(), CURLINFO_OS_ERRNO, &osError);
  if (platform::isDescriptorShortage(osError) || exchange.outOfDescriptors) {
    reason += ": too many open files";
  }
  if (failedAtProxy(exchange, code)) {
    reason = "connecting to the proxy " + redactedUrl(exchange.proxy) + " failed: " + reason;
  }
  return exchange.where() + ": " + reason;
}

// Reads, in one place, what libcurl and the exchange's callbacks know about the end of the hop.
hopFacts factsOf(const uploadExchange& exchange, CURLcode code) {
  hopFacts facts;
  facts.code = code;
  facts.errorText = exchange.errorBuffer[0] != '\0';
  long version = 0;
  curl_easy_getinfo(exchange.easy.get(), CURLINFO_HTTP_VERSION, &version);
  facts.http2 = version == CURL_HTTP_VERSION_2_0;
  curl_easy_getinfo(exchange.easy.get(), CURLINFO_RESPONSE_CODE, &facts.status);
  // A proxy's answer to CONNECT has a head too, but no status of the hop's own.
  facts.headComplete = exchange.head.complete && facts.status != 0;
  facts.lengthKnown = exchange.head.contentLength.has_value();
  facts.bodyWhole = facts.headComplete && isReplyWhole(exchange);
  facts.proxied = !exchange.proxy.empty();
  facts.replyTooLarge = exchange.replyTooLarge;
  facts.replyUnreadable = !exchange.replyUnreadable.empty();
  facts.resendRefused = exchange.resendRefused;
  facts.streamsRefused = exchange.streamsRefused;
  facts.streamRefused = exchange.streamRefused;
  facts.http2Stream = exchange.attemptOnHttp2;
  facts.streamClosed = exchange.streamClosed;
  if (exchange.post) {
    curl_off_t sent = 0;
    curl_easy_getinfo(exchange.easy.get(), CURLINFO_SIZE_UPLOAD_T, &sent);
    facts.bodyLeft = std::uint64_t(sent) < exchange.body->length();
  }
  facts.closedResends = exchange.closedResends;
  return facts;
}

// "HTTP 413 Request Entity Too Large", or without a reason phrase over HTTP/2.
std::string statusText(long status, const std::string& reason) {
  return "HTTP " + std::to_string(status) + (reason.empty() ? "" : " " + reason);
}

// A transfer that failed after the final reply's head came: the status is named, as the rest of
// the reply is lost.
std::string transferFailure(const uploadExchange& exchange, const hopFacts& facts, CURLcode code) {
  std::string failure = curlFailure(exchange, code);
  if (!facts.headComplete || facts.status == 0) return failure;
  return failure + " (after the reply's head, " + statusText(facts.status, exchange.head.reason) +
         ", had come)";
}

// Where a redirect goes. libcurl names the address only for a transfer it finished itself; one
// that stopped once its reply had come whole has the Location header, taken relative to the hop.
std::optional<std::string> redirectTarget(const uploadExchange& exchange, long status) {
  if (!isFollowedRedirect(status)) return std::nullopt;
  char* next = nullptr;
  curl_easy_getinfo(exchange.easy.get(), CURLINFO_REDIRECT_URL, &next);
  if (next != nullptr) return std::string(next);
  if (exchange.head.location.empty()) return std::nullopt;
  return resolvedUrl(exchange.url, exchange.head.location);
}

}  // namespace

hopEnd endOfHop(const uploadExchange& exchange, CURLcode code) {
  const hopFacts facts = factsOf(exchange, code);
  const hopVerdict verdict = judgeHop(facts);
  switch (verdict) {
    case hopVerdict::replyTooLarge:
      return failed(exchange.where() + ": reply larger than " + maxReplySizeText());
    case hopVerdict::replyUnreadable:
      return failed(exchange.where() + ": reading the reply failed: " + exchange.replyUnreadable);
    case hopVerdict::streamsRefused:
      return failed(exchange.where() + ": the server refused the request's HTTP/2 stream " +
                    "(REFUSED_STREAM) " + std::to_string(exchange.refusedResends + 1) +
                    " times without processing it");
    case hopVerdict::resendRefused:
      return failed(exchange.where() +
                    ": the connection broke after the request went out and before any reply "
                    "came; it is not sent again, as the server may have stored it already");
    case hopVerdict::proxyAuthentication:
      return failed(exchange.where() + ": the proxy " + redactedUrl(exchange.proxy) +
                    " refused the request: " + statusText(facts.status, exchange.head.reason) +
                    " (it asks for a user name and password)");
    case hopVerdict::timedOut:
      return failed(timeLimitFailure(exchange));
    case hopVerdict::headerLineTooLong:
      return failed(exchange.where() +
                    ": the reply's header is too large: one of its lines is longer than the "
                    "100 KiB the HTTP client accepts");
    case hopVerdict::transferFailed:
      return failed(transferFailure(exchange, facts, code));
    case hopVerdict::streamClosed:
      return failed(exchange.where() + ": the server ended the request before it had read " +
                    "the whole body, and no reply of it came through (" +
                    std::to_string(exchange.closedResends + 1) + " times)");
    case hopVerdict::sendAgain:
    case hopVerdict::restartRefused: {
      hopEnd end;
      end.what = hopEnd::kind::resent;
      end.alone = verdict == hopVerdict::sendAgain;
      return end;
    }
    case hopVerdict::useReply:
      break;
  }

  const long status = facts.status;
  const std::optional<std::string> next = redirectTarget(exchange, status);
  if (next) {
    hopEnd end;
    end.what = hopEnd::kind::redirected;
    end.status = status;
    end.next = *next;
    return end;
  }

  if (exchange.gzip) {
    const platform::status ended = checkGzipEnd(*exchange.gzip);
    if (!ended) return failed(exchange.where() + ": reading the reply failed: " + ended.error);
  }
  platform::result<apiResult> decoded = decodeReply(exchange.reply);
  if (!decoded) {
    return failed(exchange.where() + ": " +
                  undecodedReplyMessage(status, exchange.head.reason, exchange.head.contentType,
                                        exchange.reply, decoded.error));
  }
  hopEnd end;
  end.what = hopEnd::kind::replied;
  end.record = std::move(decoded.value);
  return end;
}

}  // namespace tovrel
