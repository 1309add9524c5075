#include "upload/http/hop_setup.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/quote.h"
#include "upload/http/curl_options.h"
#include "upload/http/exchange_callbacks.h"
#include "upload/http/upload_headers.h"
#include "upload/net/parsed_url.h"
#include "upload/net/proxy_choice.h"
#include "upload/net/redacted_url.h"
#include "upload/net/server_address.h"
#include "upload/net/tls_settings.h"

namespace tovrel {

namespace {

// The header lines as libcurl takes them; nothing when it runs out of memory.
std::optional<curlSlist> headerList(const std::vector<std::string>& lines) {
  curlSlist list;
  for (const std::string& line : lines) {
    curl_slist* extended = curl_slist_append(list.get(), line.c_str());
    if (extended == nullptr) return std::nullopt;
    static_cast<void>(list.release());
    list.reset(extended);
  }
  return list;
}

platform::status setupFailure(const uploadExchange& exchange, const platform::status& set) {
  if (set) return {};
  return {exchange.where() + ": setting up the request failed: " + set.error};
}

// libcurl 7.88 hands a connection in use to another transfer that may multiplex whenever the
// host has an HTTP/2 connection too, even when the one in use speaks HTTP/1.1: the second
// request would go out in the middle of the first one's body, and the two replies be taken for
// each other's. A hop that goes out on a connection of its own keeps it in a connection cache
// of its own, which no other transfer searches. Nothing when libcurl runs out of memory.
CURLSH* ownConnectionCache(uploadExchange& exchange) {
  if (exchange.ownConnections) return exchange.ownConnections.get();
  curlShare share(curl_share_init());
  if (!share ||
      curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) != CURLSHE_OK) {
    return nullptr;
  }
  exchange.ownConnections = std::move(share);
  return exchange.ownConnections.get();
}

}  // namespace

platform::status setFixedOptions(uploadExchange& exchange) {
  curlOptionSetter options(exchange.easy.get());
  options.set(CURLOPT_PRIVATE, &exchange)
      .set(CURLOPT_NOSIGNAL, 1L)
      // After a time-out libcurl forgets a resolver thread instead of waiting for it: one stuck
      // on name servers that never answer would hold the run far past the time limit, and a
      // hop that timed out ends the run anyway.
      .set(CURLOPT_QUICK_EXIT, 1L)
      .set(CURLOPT_ERRORBUFFER, exchange.reply.curlError)
      .set(CURLOPT_PROTOCOLS_STR, "http,https")
      .set(CURLOPT_FOLLOWLOCATION, 0L)
      .set(CURLOPT_ACCEPT_ENCODING, "gzip")
      .set(CURLOPT_HTTP_CONTENT_DECODING, 0L)
      // The body as sent, chunks and all: their end shows when the reply is whole (takeBody).
      .set(CURLOPT_HTTP_TRANSFER_DECODING, 0L)
      .set(CURLOPT_HEADERFUNCTION, receiveHeader)
      .set(CURLOPT_HEADERDATA, &exchange)
      // The proxy is chosen per hop; libcurl must not apply NO_PROXY on its own.
      .set(CURLOPT_NOPROXY, "")
      .set(CURLOPT_WRITEFUNCTION, writeReply)
      .set(CURLOPT_WRITEDATA, &exchange)
      .set(CURLOPT_READFUNCTION, readBody)
      .set(CURLOPT_READDATA, &exchange)
      .set(CURLOPT_SEEKFUNCTION, seekBody)
      .set(CURLOPT_SEEKDATA, &exchange)
      // Verbose only for noteCurlText: the text goes to it, never to the terminal.
      .set(CURLOPT_VERBOSE, 1L)
      .set(CURLOPT_DEBUGFUNCTION, noteCurlText)
      .set(CURLOPT_DEBUGDATA, &exchange)
      .set(CURLOPT_PREREQFUNCTION, checkAttempt)
      .set(CURLOPT_PREREQDATA, &exchange)
      .set(CURLOPT_OPENSOCKETFUNCTION, openSocket)
      .set(CURLOPT_OPENSOCKETDATA, &exchange.reply.outOfDescriptors);
  if (const platform::status checks = setCertificateChecks(
          options, exchange.settings.Environment.certificates, exchange.settings.TargetSystem);
      !checks) {
    return setupFailure(exchange, checks);
  }
  return setupFailure(exchange, options.outcome());
}

platform::status setUpHop(uploadExchange& exchange) {
  const hopRequest& request = exchange.request;
  if (const platform::status address = checkServerAddress(request.url); !address) {
    return {"invalid upload address " + quoteValue(redactedUrl(request.url)) + ": " +
            address.error};
  }
  const platform::status proxyUsable =
      request.proxy.empty() ? platform::status{} : checkProxy(request.proxy);
  if (!proxyUsable) {
    return {request.where() + ": invalid proxy " + quoteValue(redactedUrl(request.proxy)) + ": " +
            proxyUsable.error};
  }
  const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(
      exchange.deadline - exchangeClock::now());
  if (remaining.count() <= 0) return {timeLimitFailure(request)};

  std::optional<curlSlist> headers =
      headerList(uploadHeaderLines(exchange.settings.Token, exchange.settings.UserAgent,
                                   request.post, request.withAuthorization));
  if (!headers) return {"building the request headers failed: out of memory"};
  exchange.headers = std::move(*headers);
  beginHop(exchange.reply);
  const long fresh = request.alone ? 1L : 0L;
  CURLSH* connections = fresh ? ownConnectionCache(exchange) : nullptr;
  if (fresh && connections == nullptr)
    return {request.where() + ": setting up the request failed: out of memory"};
  // Over https a new exchange waits for a connection in progress that may turn out to speak
  // HTTP/2 and take it as one more stream; plain http has no multiplexing to wait for.
  const long waitForMultiplexing = isHttpsUrl(request.url) && fresh == 0 ? 1L : 0L;
  curlOptionSetter options(exchange.easy.get());
  options.set(CURLOPT_URL, request.url.c_str())
      .set(CURLOPT_PIPEWAIT, waitForMultiplexing)
      .set(CURLOPT_FRESH_CONNECT, fresh)
      .set(CURLOPT_FORBID_REUSE, fresh)
      .set(CURLOPT_SHARE, connections)
      .set(CURLOPT_HTTP_VERSION, fresh ? long(CURL_HTTP_VERSION_1_1) : long(CURL_HTTP_VERSION_2TLS))
      .set(CURLOPT_PROXY, request.proxy.c_str())
      .set(CURLOPT_TIMEOUT_MS, long(remaining.count()))
      .set(CURLOPT_HTTPHEADER, exchange.headers.get())
      .set(CURLOPT_REFERER, request.referer.empty() ? nullptr : request.referer.c_str());
  if (request.post) {
    options.set(CURLOPT_POST, 1L)
        .set(CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(exchange.body->length()))
        .set(CURLOPT_UPLOAD_BUFFERSIZE, long(exchange.sendBuffer));
  } else {
    options.set(CURLOPT_HTTPGET, 1L);
  }
  return setupFailure(exchange, options.outcome());
}

}  // namespace tovrel
