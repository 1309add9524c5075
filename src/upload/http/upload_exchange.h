#pragma once
// The state of one upload exchange: the file's body, the libcurl handle, what the current hop
// (one request, with the redirects followed so far) asks for and what its reply has given.
// Each piece has one writer: the request is set as the exchange begins and changed only by the
// steps to the next hop (hop_step); the reply is filled by the callbacks and forgotten in one
// place, beginHop, as a hop or a restart of it begins. The lane reads both when the hop ends.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "upload/body/body_workers.h"
#include "upload/http/connection_goaways.h"
#include "upload/http/curl_handles.h"
#include "upload/reply/chunked_reply.h"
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

/// What the current hop asks for. Set as the exchange begins (aimHop) and changed only by the
/// steps to the next hop: a redirect, or the same hop sent again.
struct hopRequest {
  // Of the current hop.
  std::string url;                // with its target percent-encoded as a request line carries it
  std::string proxy;              // "" for a direct connection
  bool post = true;               // POST with the form; after a redirect that drops the body, GET
  bool withAuthorization = true;  // once dropped for another host, never taken up again
  std::string referer;            // "" for none
  bool alone = false;             // the hop goes out on a connection of its own
  // Of the whole exchange, across its redirects and the restarts of its hops.
  int redirects = 0;       // followed so far
  int refusedResends = 0;  // hops started again as the server refused their streams
  int closedResends = 0;   // hops sent again as the server closed the stream under the body

  std::string method() const { return post ? "POST" : "GET"; }
  /// The hop as diagnostics name it: method and address without its password.
  std::string where() const;
};

/// What one reply of a hop has given. A hop may bring several: interim ones, and one to each
/// request libcurl sent again; each starts with its status line, and only the last one's
/// body counts.
struct replyState {
  replyHead head;
  std::unique_ptr<gzipReply> gzip;  // while a gzip-encoded body is being decoded
  chunkedReply chunks;              // the framing of a body that comes in chunks
  std::size_t received = 0;         // body bytes as sent, before any decoding
  std::string body;                 // the decoded body
};

/// What libcurl's current attempt at a hop has shown.
struct attemptState {
  bool onHttp2 = false;                    // libcurl opened an HTTP/2 stream for it
  std::optional<http2StreamPlace> stream;  // that stream, when libcurl named it and its connection
  bool streamClosed = false;               // libcurl found its stream closed as it went to send
  bool holdingBody = false;                // sending waits while a final reply comes in
  std::uint64_t bodyTaken = 0;             // body bytes libcurl took since the body last began
  bool wholeBodyTaken = false;             // it took all of them, at some time
};

/// What the current hop's attempts and replies have given: the callbacks fill it, and beginHop
/// forgets all of it as the hop (or a restart of it) begins. libcurl itself may make several
/// attempts at one hop; beginAttempt begins each.
struct hopReply {
  replyState reply;                // the last reply; forgotten as a status line begins the next
  attemptState attempt;            // the current attempt; forgotten as beginAttempt begins the next
  int attempts = 0;                // libcurl's own resends count too
  std::optional<long> connection;  // libcurl's number of the connection the hop last went out on
  exchangeClock::time_point replyMoved;  // when a header line or body bytes of a reply last came
  bool tooLarge = false;                 // the reply went beyond maxReplySize
  std::string unreadable;                // why the reply's body cannot be read, when it cannot
  bool resendRefused = false;            // libcurl wanted to send again what had gone out
  bool streamsRefused = false;    // the server refused the hop's stream more often than allowed
  bool streamRefused = false;     // it refused the last attempt's stream without processing it
  bool outOfDescriptors = false;  // the system refused the hop a socket for want of descriptors
  char curlError[CURL_ERROR_SIZE] = {};  // libcurl's text on why the transfer failed
};

struct uploadExchange {
  uploadExchange(const uploadSettings& runSettings, bodyWorkers& runWorkers,
                 connectionGoaways& laneGoaways);
  uploadExchange(const uploadExchange&) = delete;
  uploadExchange& operator=(const uploadExchange&) = delete;

  const uploadSettings& settings;
  bodyWorkers& workers;  // fill `body`, and outlive it
  // The GOAWAY frames of the lane's connections, which the lane's exchanges note together; it
  // outlives them.
  connectionGoaways& goaways;
  std::unique_ptr<streamedBody> body;
  // Connections of the exchange's own, apart from the lane's (see setUpHop); it outlives `easy`.
  curlShare ownConnections;
  curlEasy easy;
  curlSlist headers;
  exchangeClock::time_point deadline;  // set when the first request is about to be made
  std::size_t sendBuffer = 64 * 1024;  // libcurl's buffer for the body on its way out, set as
                                       // the body's request is about to start

  hopRequest request;
  hopReply reply;  // libcurl writes into its `curlError` and `outOfDescriptors`, which stay put

  bool started() const { return deadline != exchangeClock::time_point{}; }
  std::string where() const { return request.where(); }
};

/// Forgets everything an earlier hop of the exchange, or an earlier try at this one, gave.
void beginHop(hopReply& reply);

/// Whether the final reply of the current hop has come whole: by its Content-Length, or by the
/// end of its last chunk.
bool isReplyWhole(const replyState& reply);

/// The diagnostic of an exchange whose time limit ran out at `request`.
std::string timeLimitFailure(const hopRequest& request);

}  // namespace tovrel
