#include "upload/http/exchange_callbacks.h"

#include <string_view>

#include "platform/descriptors.h"
#include "upload/http/reply_intake.h"
#include "upload/http/transfer_facts.h"
#include "upload/http/upload_exchange.h"

namespace tovrel {

namespace {

uploadExchange& exchangeOf(void* user) { return *static_cast<uploadExchange*>(user); }

sendingFacts sendingOf(const uploadExchange& exchange) {
  return readSending(exchange.easy.get(), exchange.request.post, exchange.body->length());
}

}  // namespace

// The workers encode ahead; when they have not caught up, the transfer pauses until they have
// (the driver resumes it when the body comes back as refilled).
std::size_t readBody(char* buffer, std::size_t size, std::size_t count, void* user) {
  uploadExchange& exchange = exchangeOf(user);
  if (exchange.reply.attempt.holdingBody) return CURL_READFUNC_PAUSE;
  const bodyRead got = exchange.workers.read(*exchange.body, buffer, size * count);
  if (got.what == bodyRead::kind::wait) return CURL_READFUNC_PAUSE;
  attemptState& attempt = exchange.reply.attempt;
  attempt.bodyTaken += got.count;
  if (attempt.bodyTaken >= exchange.body->length()) attempt.wholeBodyTaken = true;
  return got.count;
}

// libcurl rewinds the body itself when it sends the request again (see checkAttempt); only a
// rewind to the start is ever needed.
int seekBody(void* user, curl_off_t offset, int origin) {
  uploadExchange& exchange = exchangeOf(user);
  if (origin != SEEK_SET || offset != 0) return CURL_SEEKFUNC_CANTSEEK;
  exchange.workers.rewind(*exchange.body);
  exchange.reply.attempt.bodyTaken = 0;
  return CURL_SEEKFUNC_OK;
}

// libcurl sends a request again on a new connection when a reused one turns out dead, or when
// the server refused its HTTP/2 stream; rather than libcurl's resend of a refused stream, which
// opens a connection of its own for each, the hop starts again and takes a stream on the
// connection the others share.
int checkAttempt(void* user, char*, char*, int, int) {
  uploadExchange& exchange = exchangeOf(user);
  switch (beginAttempt(exchange.reply, requestWritten(exchange.easy.get()),
                       exchange.request.refusedResends)) {
    case attemptVerdict::send:
      return CURL_PREREQFUNC_OK;
    case attemptVerdict::sendAgain:
      exchange.workers.rewind(*exchange.body);
      return CURL_PREREQFUNC_OK;
    case attemptVerdict::refuse:
    case attemptVerdict::refusedTooOften:
    case attemptVerdict::restartRefused:
      break;
  }
  return CURL_PREREQFUNC_ABORT;
}

int noteCurlText(CURL*, curl_infotype type, char* data, std::size_t size, void* user) {
  if (type != CURLINFO_TEXT) return 0;
  uploadExchange& exchange = exchangeOf(user);
  noteCurlLine(exchange.reply, exchange.goaways, std::string_view(data, size));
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

std::size_t receiveHeader(char* data, std::size_t size, std::size_t count, void* user) {
  uploadExchange& exchange = exchangeOf(user);
  const headerTaken taken = takeHeader(exchange.reply, std::string_view(data, size * count),
                                       sendingOf(exchange), exchangeClock::now());
  if (taken.stop) return 0;
  if (taken.sending == sendingChange::hold) curl_easy_pause(exchange.easy.get(), CURLPAUSE_SEND);
  if (taken.sending == sendingChange::resume) curl_easy_pause(exchange.easy.get(), CURLPAUSE_CONT);
  return size * count;
}

std::size_t writeReply(char* data, std::size_t size, std::size_t count, void* user) {
  uploadExchange& exchange = exchangeOf(user);
  const std::size_t length = size * count;
  const bool goOn = takeBody(exchange.reply, std::string_view(data, length), sendingOf(exchange),
                             exchangeClock::now());
  return goOn ? length : 0;
}

}  // namespace tovrel
