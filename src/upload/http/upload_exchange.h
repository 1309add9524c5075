#pragma once
// The state of one upload exchange: the file's body, the libcurl handle, the current hop (one
// request, with the redirects followed so far) and what its reply has given. The libcurl
// callbacks fill the reply; the driver reads it when the hop ends.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "upload/body/body_workers.h"
#include "upload/http/curl_handles.h"
#include "upload/reply/gzip_reply.h"
#include "upload/reply/reply_head.h"
#include "upload/run/upload_settings.h"

namespace tovrel {

using exchangeClock = std::chrono::steady_clock;

/// One limit for connecting, sending, every redirect and reading the reply.
constexpr std::chrono::milliseconds exchangeTimeLimit{10'000};

/// A reply beyond this is no upload record; reading on would only grow memory.
constexpr std::size_t maxReplySize = 8 * 1024 * 1024;

/// The time limit as the messages name it ("10-second").
std::string timeLimitText();

/// maxReplySize as the messages name it ("8 MiB").
std::string maxReplySizeText();

struct uploadExchange {
  uploadExchange(const uploadSettings& runSettings, bodyWorkers& runWorkers);
  uploadExchange(const uploadExchange&) = delete;
  uploadExchange& operator=(const uploadExchange&) = delete;

  const uploadSettings& settings;
  bodyWorkers& workers;  // fill `body`, and outlive it
  std::unique_ptr<streamedBody> body;
  // Connections of the exchange's own, apart from the lane's (see setUpHop); it outlives `easy`.
  curlShare ownConnections;
  curlEasy easy;
  curlSlist headers;
  exchangeClock::time_point deadline;  // set when the first request is about to be made
  std::size_t sendBuffer = 64 * 1024;  // libcurl's buffer for the body on its way out

  // The current hop.
  std::string url;
  std::string proxy;  // "" for a direct connection
  bool post = true;   // POST with the form; after a redirect that drops the body, GET
  bool withAuthorization = true;
  std::string referer;
  int redirects = 0;

  // The reply of the current hop.
  replyHead head;
  std::unique_ptr<gzipReply> gzip;  // while a gzip-encoded body is being decoded
  std::size_t received = 0;         // body bytes as sent, before any decoding
  std::string reply;                // the decoded body
  bool replyTooLarge = false;
  std::string replyUnreadable;  // why the body cannot be read, when it cannot
  int attempts = 0;             // of the current hop: libcurl's own resends count too
  bool attemptOnHttp2 = false;  // libcurl opened an HTTP/2 stream for the current attempt
  int refusedResends = 0;       // hops started again as the server refused their streams
  bool resendRefused = false;   // libcurl wanted to send again what had already gone out
  bool streamsRefused = false;  // the server refused the hop's stream more often than allowed
  bool streamRefused = false;   // it refused the last attempt's stream without processing it
  bool holdingBody = false;     // sending waits while a final reply comes in
  exchangeClock::time_point replyMoved;  // when a header line or body bytes of a reply last came
  bool streamClosed = false;      // libcurl found the attempt's stream closed as it went to send
  int closedResends = 0;          // hops sent again as the server closed the stream under the body
  bool freshConnection = false;   // the hop goes out on a connection of its own
  bool outOfDescriptors = false;  // the system refused the hop a socket for want of descriptors
  char errorBuffer[CURL_ERROR_SIZE] = {};

  bool started() const { return deadline != exchangeClock::time_point{}; }
  std::string method() const { return post ? "POST" : "GET"; }
  /// The hop as diagnostics name it: method and address without its password.
  std::string where() const;
};

/// Forgets what an earlier reply of the hop gave, as a new one begins.
void startReply(uploadExchange& exchange);

/// Whether the final reply of the current hop has come whole by its Content-Length.
bool isReplyWhole(const uploadExchange& exchange);

/// The diagnostic of an exchange whose time limit ran out.
std::string timeLimitFailure(const uploadExchange& exchange);

}  // namespace tovrel
