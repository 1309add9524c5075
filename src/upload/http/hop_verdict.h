#pragma once
// What the end of a hop comes to, judged from plain facts read once from libcurl and from what
// the exchange's callbacks gathered: which failure to report, or that the reply is to be used.

#include <curl/curl.h>

#include <optional>

namespace tovrel {

/// How often a request whose HTTP/2 stream the server refused unprocessed is sent again; libcurl
/// itself gives up after five.
constexpr int maxRefusedResends = 4;

/// How often a request is sent again that the server ended (closed its HTTP/2 stream, or the
/// connection) before it had read the whole body, when no reply of it came through.
constexpr int maxClosedStreamResends = 5;

/// The facts of one hop's end.
struct hopFacts {
  CURLcode code = CURLE_OK;            // how libcurl finished the transfer
  bool errorText = false;              // libcurl left an error text for it
  bool errorTextOfConnection = false;  // it says the connection failed under the transfer
  bool http2 = false;                  // the reply came over HTTP/2
  bool headComplete = false;           // the final reply's head came whole
  bool endKnown = false;               // it gave a Content-Length, or came in chunks
  bool bodyWhole = false;              // and that many body bytes came
  bool proxied = false;                // the hop went through a proxy
  long status = 0;                     // the final reply's status, 0 before any
  bool replyTooLarge = false;          // the callbacks stopped a reply over maxReplySize
  bool replyUnreadable = false;        // or one they cannot decode
  bool resendRefused = false;          // a resend of what may have been stored was stopped
  bool streamsRefused = false;         // the server refused the request's stream too often
  bool streamRefused = false;          // it refused it unprocessed, and may be asked again
  bool http2Stream = false;            // the request went out on an HTTP/2 stream
  bool streamClosed = false;           // libcurl found that stream closed as it went to send
  bool beyondGoaway = false;           // a GOAWAY on its connection named a last stream below it
  bool bodyLeft = false;               // some of the body had not been sent
  bool bodyStarted = false;            // some of the body had been sent
  int closedResends = 0;               // attempts of the hop sent again after such a close
  int refusedResends = 0;              // hops of the exchange started again as refused
};

enum class hopVerdict {
  replyTooLarge,
  replyUnreadable,
  streamsRefused,  // the server refused the request's stream unprocessed too often
  resendRefused,
  proxyAuthentication,  // the proxy answered 407 itself
  timedOut,
  headerLineTooLong,
  transferFailed,
  streamClosed,    // the server ended the request under the body too often, no reply came
  sendAgain,       // the same, and the request goes out again on a connection of its own
  restartRefused,  // the server refused the stream unprocessed: the hop starts again
  useReply,        // the reply came whole: a record to decode or a redirect to follow
};

/// The verdict on a hop with `facts`. A reply that came whole is used whatever became of the
/// rest of the transfer: a server may answer before it has read the body, then reset the stream
/// or close the connection while the body is still on its way.
hopVerdict judgeHop(const hopFacts& facts);

/// The facts of an attempt libcurl is about to make at a hop: it makes another when the
/// connection of the one before broke or the server refused its stream.
struct attemptFacts {
  int earlier = 0;              // attempts already made at the hop
  bool earlierWrote = false;    // anything of the request went out on them
  bool earlierOnHttp2 = false;  // the last one was an HTTP/2 stream
  bool errorText = false;       // libcurl left an error text for it
  int refusedResends = 0;       // attempts already sent again as refused
  bool earlierBodyCut = false;  // libcurl had taken only part of the body for the last one
};

enum class attemptVerdict {
  send,            // the first attempt
  sendAgain,       // nothing stored: libcurl sends it again on a new connection
  restartRefused,  // the server refused the stream unprocessed: the hop starts again
  refuse,          // what went out may have been stored: not sent again
  refusedTooOften,
};

/// Whether the attempt with `facts` may go out. libcurl sends a request again on a new
/// connection when the one before died before any reply came, or when the server refused its
/// HTTP/2 stream (RST_STREAM with REFUSED_STREAM, or a GOAWAY whose last stream is below it);
/// the server did not process a refused stream, and libcurl then leaves no error text. A request
/// whose body libcurl had not all taken cannot have been stored either. Anything else that went
/// out may have been stored already.
attemptVerdict judgeAttempt(const attemptFacts& facts);

}  // namespace tovrel
