#include "upload/exchange_callbacks.h"

#include <memory>
#include <string>
#include <string_view>

#include "base/quote.h"
#include "platform/descriptors.h"
#include "upload/redirect_policy.h"
#include "upload/upload_exchange.h"

namespace tovrel {

namespace {

uploadExchange& exchangeOf(void* user) { return *static_cast<uploadExchange*>(user); }

// Whether the reply being received is a redirect that will be followed, so its body is not
// needed.
bool isRedirecting(CURL* easy) {
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  if (!isFollowedRedirect(status)) return false;
  char* next = nullptr;
  curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &next);
  return next != nullptr;
}

bool isGzip(const std::string& encoding) { return encoding == "gzip" || encoding == "x-gzip"; }

}  // namespace

// The workers encode ahead; when they have not caught up, the transfer pauses until they have
// (the driver resumes it when the body comes back as refilled).
std::size_t readBody(char* buffer, std::size_t size, std::size_t count, void* user) {
  uploadExchange& exchange = exchangeOf(user);
  const bodyRead got = exchange.workers.read(*exchange.body, buffer, size * count);
  if (got.what == bodyRead::kind::wait) return CURL_READFUNC_PAUSE;
  return got.count;
}

// libcurl rewinds the body itself when it sends the request again (see checkAttempt); only a
// rewind to the start is ever needed.
int seekBody(void* user, curl_off_t offset, int origin) {
  uploadExchange& exchange = exchangeOf(user);
  if (origin != SEEK_SET || offset != 0) return CURL_SEEKFUNC_CANTSEEK;
  exchange.workers.rewind(*exchange.body);
  return CURL_SEEKFUNC_OK;
}

// libcurl sends a request again on a new connection when a reused one turns out dead. That is
// only safe when nothing of the request went out: a server that read it may have stored the
// image already. So a later attempt of the same hop starts from the first byte of the body,
// or, when the earlier attempt wrote anything, the hop fails instead.
int checkAttempt(void* user, char*, char*, int, int) {
  uploadExchange& exchange = exchangeOf(user);
  if (exchange.attempts++ == 0) return CURL_PREREQFUNC_OK;
  long written = 0;
  curl_easy_getinfo(exchange.easy.get(), CURLINFO_REQUEST_SIZE, &written);
  if (written > 0) {
    exchange.resendRefused = true;
    return CURL_PREREQFUNC_ABORT;
  }
  exchange.workers.rewind(*exchange.body);
  return CURL_PREREQFUNC_OK;
}

// Knowing at the refusal itself that the descriptors ran out matters: by the time the failure
// is reported, a worker may have closed a file and freed one again.
curl_socket_t openSocket(void* user, curlsocktype, curl_sockaddr* address) {
  uploadExchange& exchange = exchangeOf(user);
  const platform::openedSocket opened =
      platform::openSocket(address->family, address->socktype, address->protocol);
  if (!opened.opened) {
    exchange.outOfDescriptors = opened.outOfDescriptors;
    return CURL_SOCKET_BAD;
  }
  return curl_socket_t(opened.handle);
}

// Every reply of a hop (an interim one, one to a request libcurl sent again) starts with its
// status line, and only the last one's body counts.
std::size_t receiveHeader(char* data, std::size_t size, std::size_t count, void* user) {
  uploadExchange& exchange = exchangeOf(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) startReply(exchange);
  takeHeaderLine(exchange.head, line);
  return size * count;
}

// libcurl hands over the body as sent (its own decoding is off, as it cannot decode a gzip
// stream of several members); a gzip-encoded body is decoded here. Either way the body kept
// stays within maxReplySize.
std::size_t writeReply(char* data, std::size_t size, std::size_t count, void* user) {
  uploadExchange& exchange = exchangeOf(user);
  const std::size_t length = size * count;
  exchange.received += length;
  if (isRedirecting(exchange.easy.get())) return length;
  const std::string& encoding = exchange.head.contentEncoding;
  if (isGzip(encoding)) {
    if (!exchange.gzip) exchange.gzip = std::make_unique<gzipReply>();
    if (inflateMore(*exchange.gzip, std::string_view(data, length), exchange.reply, maxReplySize)) {
      return length;
    }
    exchange.replyUnreadable = exchange.gzip->error;
    exchange.replyTooLarge = exchange.gzip->error.empty();
    return 0;
  }
  if (!encoding.empty() && encoding != "identity") {
    exchange.replyUnreadable = "the reply is encoded as " + quoteValue(encoding) +
                               ", which tovrel cannot decode (it asks for gzip only)";
    return 0;
  }
  if (exchange.reply.size() + length > maxReplySize) {
    exchange.replyTooLarge = true;
    return 0;
  }
  exchange.reply.append(data, length);
  return length;
}

}  // namespace tovrel
