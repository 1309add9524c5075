#include "upload/http/exchange_callbacks.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/quote.h"
#include "platform/descriptors.h"
#include "upload/http/curl_text.h"
#include "upload/http/hop_verdict.h"
#include "upload/http/redirect_policy.h"
#include "upload/http/upload_exchange.h"

namespace tovrel {

namespace {

uploadExchange& exchangeOf(void* user) { return *static_cast<uploadExchange*>(user); }

// Whether the reply being received is a redirect that will be followed, so its body is not
// needed.
bool isRedirecting(const uploadExchange& exchange) {
  long status = 0;
  curl_easy_getinfo(exchange.easy.get(), CURLINFO_RESPONSE_CODE, &status);
  return isFollowedRedirect(status) && !exchange.head.location.empty();
}

bool isGzip(const std::string& encoding) { return encoding == "gzip" || encoding == "x-gzip"; }

// Whether libcurl would still send body bytes of the hop. While a proxy answers CONNECT there
// is no status of the hop's own yet, and no body on its way.
bool isStillSending(const uploadExchange& exchange) {
  if (!exchange.post) return false;
  long status = 0;
  curl_easy_getinfo(exchange.easy.get(), CURLINFO_RESPONSE_CODE, &status);
  if (status == 0) return false;
  curl_off_t sent = 0;
  curl_easy_getinfo(exchange.easy.get(), CURLINFO_SIZE_UPLOAD_T, &sent);
  return std::uint64_t(sent) < exchange.body->length();
}

// A server may send its whole reply before it has read the body, and then stop reading it:
// reset the HTTP/2 stream, or close the connection. libcurl 7.88 would then go on waiting to
// send until the time limit runs out, or fail on the sending side with the reply in hand. Once
// the final reply has come whole while the body is still being sent, the transfer stops at
// once (the callback refuses the bytes) and the end of the hop acts on the reply it kept.
bool stopsOnceWhole(const uploadExchange& exchange) {
  return isReplyWhole(exchange) && isStillSending(exchange);
}

// libcurl 7.88 hands over a reply of a stream the server has closed a piece at a time, and fails
// the transfer as soon as it tries to send on that stream again: between two pieces, with the
// reply in its buffers. So once a final reply begins while the body is still being sent, sending
// waits; the reply, once whole, ends the transfer. A reply without a Content-Length has no such
// end to see: sending goes on once its head is whole, and the end of the stream ends it. Nor
// does one whose server sends the head first and the rest only once it has read the whole body:
// the lane resumes sending when the reply stops coming (see wakeHeldTransfers).
void holdBodyForReply(uploadExchange& exchange, std::string_view line) {
  const replyHead& head = exchange.head;
  if (line.starts_with("HTTP/") && !head.interim && !exchange.holdingBody &&
      isStillSending(exchange)) {
    exchange.holdingBody = true;
    curl_easy_pause(exchange.easy.get(), CURLPAUSE_SEND);
  } else if (exchange.holdingBody && head.complete && !head.contentLength) {
    exchange.holdingBody = false;
    curl_easy_pause(exchange.easy.get(), CURLPAUSE_CONT);
  }
}

}  // namespace

// The workers encode ahead; when they have not caught up, the transfer pauses until they have
// (the driver resumes it when the body comes back as refilled).
std::size_t readBody(char* buffer, std::size_t size, std::size_t count, void* user) {
  uploadExchange& exchange = exchangeOf(user);
  if (exchange.holdingBody) return CURL_READFUNC_PAUSE;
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

// libcurl sends a request again on a new connection when a reused one turns out dead, or when
// the server refused its HTTP/2 stream. A later attempt of the same hop starts from the first
// byte of the body; one that would repeat what a server may have stored fails the hop instead
// (see judgeAttempt).
int checkAttempt(void* user, char*, char*, int, int) {
  uploadExchange& exchange = exchangeOf(user);
  long written = 0;
  curl_easy_getinfo(exchange.easy.get(), CURLINFO_REQUEST_SIZE, &written);
  const attemptFacts facts{exchange.attempts, written > 0, exchange.attemptOnHttp2,
                           exchange.errorBuffer[0] != '\0', exchange.refusedResends};
  ++exchange.attempts;
  exchange.attemptOnHttp2 = false;
  exchange.holdingBody = false;
  exchange.streamClosed = false;
  switch (judgeAttempt(facts)) {
    case attemptVerdict::send:
      return CURL_PREREQFUNC_OK;
    case attemptVerdict::refuse:
      exchange.resendRefused = true;
      return CURL_PREREQFUNC_ABORT;
    case attemptVerdict::refusedTooOften:
      exchange.streamsRefused = true;
      return CURL_PREREQFUNC_ABORT;
    case attemptVerdict::restartRefused:
      // Rather than libcurl's resend, which opens a connection of its own for every refused
      // stream, the hop starts again and takes a stream on the connection the others share.
      exchange.streamRefused = true;
      return CURL_PREREQFUNC_ABORT;
    case attemptVerdict::sendAgain:
      break;
  }
  exchange.workers.rewind(*exchange.body);
  return CURL_PREREQFUNC_OK;
}

// libcurl names the HTTP/2 stream of each attempt only in its informational text.
int noteCurlText(CURL*, curl_infotype type, char* data, std::size_t size, void* user) {
  if (type != CURLINFO_TEXT) return 0;
  const std::string_view line(data, size);
  if (opensHttp2Stream(line)) exchangeOf(user).attemptOnHttp2 = true;
  if (findsHttp2StreamClosed(line)) exchangeOf(user).streamClosed = true;
  return 0;
}

// Knowing at the refusal itself that the descriptors ran out matters: by the time the failure
// is reported, a worker may have closed a file and freed one again.
curl_socket_t openSocket(void* outOfDescriptors, curlsocktype, curl_sockaddr* address) {
  const platform::openedSocket opened =
      platform::openSocket(address->family, address->socktype, address->protocol);
  if (!opened.opened) {
    *static_cast<bool*>(outOfDescriptors) = opened.outOfDescriptors;
    return CURL_SOCKET_BAD;
  }
  return curl_socket_t(opened.handle);
}

// Every reply of a hop (an interim one, one to a request libcurl sent again) starts with its
// status line, and only the last one's body counts.
std::size_t receiveHeader(char* data, std::size_t size, std::size_t count, void* user) {
  uploadExchange& exchange = exchangeOf(user);
  exchange.replyMoved = exchangeClock::now();
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) startReply(exchange);
  takeHeaderLine(exchange.head, line);
  if (stopsOnceWhole(exchange)) return 0;
  holdBodyForReply(exchange, line);
  return size * count;
}

// libcurl hands over the body as sent (its own decoding is off, as it cannot decode a gzip
// stream of several members); a gzip-encoded body is decoded here. Either way the body kept
// stays within maxReplySize.
std::size_t writeReply(char* data, std::size_t size, std::size_t count, void* user) {
  uploadExchange& exchange = exchangeOf(user);
  const std::size_t length = size * count;
  exchange.received += length;
  exchange.replyMoved = exchangeClock::now();
  if (isRedirecting(exchange)) return stopsOnceWhole(exchange) ? 0 : length;
  const std::string& encoding = exchange.head.contentEncoding;
  if (isGzip(encoding)) {
    if (!exchange.gzip) exchange.gzip = std::make_unique<gzipReply>();
    const platform::result<bool> fits =
        inflateMore(*exchange.gzip, std::string_view(data, length), exchange.reply, maxReplySize);
    if (fits && fits.value) return stopsOnceWhole(exchange) ? 0 : length;
    exchange.replyUnreadable = fits.error;
    exchange.replyTooLarge = bool(fits);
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
  return stopsOnceWhole(exchange) ? 0 : length;
}

}  // namespace tovrel
