#include "upload/hop_end.h"

#include <utility>

#include "platform/descriptors.h"
#include "upload/parsed_url.h"
#include "upload/redacted_url.h"
#include "upload/redirect_policy.h"
#include "upload/reply_decoder.h"
#include "upload/reply_diagnostic.h"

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

// Over HTTP/2 a server may send its whole reply, end the stream and then reset it with NO_ERROR
// without reading the rest of the request body, as when it refuses or redirects an upload
// early. libcurl 7.88 then fails the transfer on the sending side, although the reply came in
// full. Such a reply is used as if the body had been read, when libcurl saw the stream close
// cleanly (it leaves no error text then), the final reply's headers came, and the body is
// whole by its length, or, without one, by the end of the stream (the decoders refuse a
// gzip stream or a JSON text cut short).
bool isWholeEarlyReply(const uploadExchange& exchange, CURLcode code) {
  if (code != CURLE_HTTP2_STREAM || exchange.errorBuffer[0] != '\0') return false;
  long version = 0;
  curl_easy_getinfo(exchange.easy.get(), CURLINFO_HTTP_VERSION, &version);
  if (version != CURL_HTTP_VERSION_2_0 || !exchange.head.complete) return false;
  const auto& length = exchange.head.contentLength;
  return !length || *length == exchange.received;
}

// libcurl holds one header line at a time in a buffer of at most 100 KiB and reports a longer
// line as running out of memory, without an error text. While the reply's head has not
// ended, that is what such a report means.
bool isHeaderLineTooLong(const uploadExchange& exchange, CURLcode code) {
  return code == CURLE_OUT_OF_MEMORY && exchange.errorBuffer[0] == '\0' && !exchange.head.complete;
}

}  // namespace

hopEnd endOfHop(const uploadExchange& exchange, CURLcode code) {
  if (exchange.replyTooLarge) return failed(exchange.where() + ": reply larger than 8 MiB");
  if (!exchange.replyUnreadable.empty()) {
    return failed(exchange.where() + ": reading the reply failed: " + exchange.replyUnreadable);
  }
  if (exchange.resendRefused) {
    return failed(exchange.where() +
                  ": the connection broke after the request went out and before any reply "
                  "came; it is not sent again, as the server may have stored it already");
  }
  if (code == CURLE_OPERATION_TIMEDOUT) return failed(timeLimitFailure(exchange));
  if (isHeaderLineTooLong(exchange, code)) {
    return failed(exchange.where() +
                  ": the reply's header is too large: one of its lines is longer than the "
                  "100 KiB the HTTP client accepts");
  }
  if (code != CURLE_OK && !isWholeEarlyReply(exchange, code)) {
    return failed(curlFailure(exchange, code));
  }

  long status = 0;
  curl_easy_getinfo(exchange.easy.get(), CURLINFO_RESPONSE_CODE, &status);
  char* next = nullptr;
  curl_easy_getinfo(exchange.easy.get(), CURLINFO_REDIRECT_URL, &next);
  if (isFollowedRedirect(status) && next != nullptr) {
    hopEnd end;
    end.what = hopEnd::kind::redirected;
    end.status = status;
    end.next = next;
    return end;
  }

  if (exchange.gzip) {
    const std::string cutShort = gzipEndProblem(*exchange.gzip);
    if (!cutShort.empty())
      return failed(exchange.where() + ": reading the reply failed: " + cutShort);
  }
  decodedReply decoded = decodeReply(exchange.reply);
  if (!decoded.ok) {
    return failed(exchange.where() + ": " +
                  undecodedReplyMessage(status, exchange.head.reason, exchange.head.contentType,
                                        exchange.reply, decoded.error));
  }
  hopEnd end;
  end.what = hopEnd::kind::replied;
  end.record = std::move(decoded.record);
  return end;
}

}  // namespace tovrel
