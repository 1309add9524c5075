#include "upload/http/hop_verdict.h"

#include <gtest/gtest.h>

namespace tovrel {
namespace {

// A reply that came whole by its Content-Length over HTTP/2.
hopFacts wholeReply(CURLcode code) {
  hopFacts facts;
  facts.code = code;
  facts.http2 = true;
  facts.http2Stream = true;
  facts.headComplete = true;
  facts.endKnown = true;
  facts.bodyWhole = true;
  facts.status = 200;
  return facts;
}

// An HTTP/2 upload whose stream the server closed while the body was still going out.
hopFacts closedUnderBody(CURLcode code, bool errorText, bool streamClosedText, bool head) {
  hopFacts facts;
  facts.code = code;
  facts.errorText = errorText;
  facts.http2 = head;
  facts.http2Stream = true;
  facts.streamClosed = streamClosedText;
  facts.bodyLeft = true;
  facts.bodyStarted = true;
  facts.headComplete = head;
  facts.endKnown = head;
  facts.status = head ? 404 : 0;
  return facts;
}

// An HTTP/2 upload whose whole body went out on a stream above the last stream of its
// connection's GOAWAY, which libcurl failed as an error of the framing layer.
hopFacts beyondGoaway() {
  hopFacts facts;
  facts.code = CURLE_HTTP2;
  facts.http2 = true;
  facts.http2Stream = true;
  facts.beyondGoaway = true;
  return facts;
}

struct hopCase {
  const char* name;
  hopFacts facts;
  hopVerdict verdict;
};

hopFacts with(hopFacts facts, void (*change)(hopFacts&)) {
  change(facts);
  return facts;
}

TEST(uploadHopVerdict, judgesTheEndOfAHop) {
  const hopCase cases[] = {
      {"a finished transfer", wholeReply(CURLE_OK), hopVerdict::useReply},
      {"a whole reply, then the stream reset under the body", wholeReply(CURLE_HTTP2_STREAM),
       hopVerdict::useReply},
      {"a whole reply, then a send failure", wholeReply(CURLE_SEND_ERROR), hopVerdict::useReply},
      {"a whole reply, then the transfer stopped by its callback", wholeReply(CURLE_WRITE_ERROR),
       hopVerdict::useReply},
      {"a reply cut short of its length",
       with(wholeReply(CURLE_PARTIAL_FILE), [](hopFacts& f) { f.bodyWhole = false; }),
       hopVerdict::transferFailed},
      {"no length, the stream ended cleanly",
       with(wholeReply(CURLE_HTTP2_STREAM),
            [](hopFacts& f) {
              f.endKnown = false;
              f.bodyWhole = false;
            }),
       hopVerdict::useReply},
      {"no length, the stream failed with a reason",
       with(wholeReply(CURLE_HTTP2_STREAM),
            [](hopFacts& f) {
              f.endKnown = false;
              f.bodyWhole = false;
              f.errorText = true;
            }),
       hopVerdict::transferFailed},
      {"the time ran out before the reply was whole",
       with(wholeReply(CURLE_OPERATION_TIMEDOUT), [](hopFacts& f) { f.bodyWhole = false; }),
       hopVerdict::timedOut},
      {"a header line beyond libcurl's buffer",
       with(hopFacts{}, [](hopFacts& f) { f.code = CURLE_OUT_OF_MEMORY; }),
       hopVerdict::headerLineTooLong},
      {"out of memory with a reason",
       with(hopFacts{},
            [](hopFacts& f) {
              f.code = CURLE_OUT_OF_MEMORY;
              f.errorText = true;
            }),
       hopVerdict::transferFailed},
      {"a proxy's 407, its body cut short",
       with(hopFacts{},
            [](hopFacts& f) {
              f.code = CURLE_RECV_ERROR;
              f.errorText = true;
              f.proxied = true;
              f.headComplete = true;
              f.status = 407;
            }),
       hopVerdict::proxyAuthentication},
      {"a 407 without a proxy is a reply like any other",
       with(wholeReply(CURLE_OK), [](hopFacts& f) { f.status = 407; }), hopVerdict::useReply},
      {"a reply too large",
       with(wholeReply(CURLE_WRITE_ERROR), [](hopFacts& f) { f.replyTooLarge = true; }),
       hopVerdict::replyTooLarge},
      {"a reply that cannot be decoded",
       with(wholeReply(CURLE_WRITE_ERROR), [](hopFacts& f) { f.replyUnreadable = true; }),
       hopVerdict::replyUnreadable},
      {"a resend of what may have been stored",
       with(hopFacts{},
            [](hopFacts& f) {
              f.code = CURLE_ABORTED_BY_CALLBACK;
              f.resendRefused = true;
            }),
       hopVerdict::resendRefused},
      {"a stream refused unprocessed starts the hop again",
       with(hopFacts{},
            [](hopFacts& f) {
              f.code = CURLE_ABORTED_BY_CALLBACK;
              f.errorText = true;
              f.streamRefused = true;
            }),
       hopVerdict::restartRefused},
      {"streams refused too often",
       with(hopFacts{},
            [](hopFacts& f) {
              f.code = CURLE_ABORTED_BY_CALLBACK;
              f.streamsRefused = true;
            }),
       hopVerdict::streamsRefused},
      {"the stream closed under the body, the reply lost",
       closedUnderBody(CURLE_HTTP2_STREAM, false, true, false), hopVerdict::sendAgain},
      {"the stream closed under the body, the reply's body lost",
       closedUnderBody(CURLE_PARTIAL_FILE, true, false, true), hopVerdict::sendAgain},
      {"the session closed under the body", closedUnderBody(CURLE_HTTP2, false, false, false),
       hopVerdict::sendAgain},
      {"the stream closed under the body too often",
       with(closedUnderBody(CURLE_HTTP2_STREAM, false, true, false),
            [](hopFacts& f) { f.closedResends = maxClosedStreamResends; }),
       hopVerdict::streamClosed},
      {"a stream error with a reason is no such close",
       closedUnderBody(CURLE_HTTP2_STREAM, true, true, false), hopVerdict::transferFailed},
      {"the session closed under the body after its connection failed",
       with(closedUnderBody(CURLE_HTTP2, true, false, false),
            [](hopFacts& f) { f.errorTextOfConnection = true; }),
       hopVerdict::sendAgain},
      {"the stream found closed after its connection failed",
       with(closedUnderBody(CURLE_HTTP2_STREAM, true, true, false),
            [](hopFacts& f) { f.errorTextOfConnection = true; }),
       hopVerdict::sendAgain},
      {"a connection's text does not make a stream closed once the body was all sent safe to "
       "resend",
       with(closedUnderBody(CURLE_HTTP2_STREAM, true, true, false),
            [](hopFacts& f) {
              f.errorTextOfConnection = true;
              f.bodyLeft = false;
            }),
       hopVerdict::transferFailed},
      {"a stream error without libcurl's note is no such close",
       closedUnderBody(CURLE_HTTP2_STREAM, false, false, false), hopVerdict::transferFailed},
      {"a stream closed once the body was all sent may have been stored",
       with(closedUnderBody(CURLE_HTTP2_STREAM, false, true, false),
            [](hopFacts& f) { f.bodyLeft = false; }),
       hopVerdict::transferFailed},
      {"over HTTP/1.1 the reply cut short by a close under the body",
       with(closedUnderBody(CURLE_PARTIAL_FILE, true, false, true),
            [](hopFacts& f) {
              f.http2 = false;
              f.http2Stream = false;
            }),
       hopVerdict::sendAgain},
      {"the connection reset under the body, met as libcurl read",
       closedUnderBody(CURLE_RECV_ERROR, true, false, true), hopVerdict::sendAgain},
      {"the stream's reply cut short before its head, under the body",
       closedUnderBody(CURLE_PARTIAL_FILE, false, false, false), hopVerdict::sendAgain},
      {"a receive failure before any of the body went out is reported",
       with(closedUnderBody(CURLE_RECV_ERROR, true, false, false),
            [](hopFacts& f) { f.bodyStarted = false; }),
       hopVerdict::transferFailed},
      {"a reply cut short once the body was all sent may have been stored",
       with(closedUnderBody(CURLE_PARTIAL_FILE, true, false, true),
            [](hopFacts& f) {
              f.bodyLeft = false;
              f.http2 = false;
              f.http2Stream = false;
            }),
       hopVerdict::transferFailed},
      {"over HTTP/1.1 the connection closed under the body, no reply read",
       with(hopFacts{},
            [](hopFacts& f) {
              f.code = CURLE_SEND_ERROR;
              f.errorText = true;
              f.bodyLeft = true;
            }),
       hopVerdict::sendAgain},
      {"over HTTP/2 the connection closed under the body, no reply read",
       closedUnderBody(CURLE_SEND_ERROR, true, false, false), hopVerdict::sendAgain},
      {"over HTTP/2 the connection closed under the body, the reply's body lost",
       closedUnderBody(CURLE_SEND_ERROR, true, false, true), hopVerdict::sendAgain},
      {"over HTTP/2 the connection closed under the body too often",
       with(closedUnderBody(CURLE_SEND_ERROR, true, false, false),
            [](hopFacts& f) { f.closedResends = maxClosedStreamResends; }),
       hopVerdict::streamClosed},
      {"over HTTP/2 a send failure once the body was all sent",
       with(closedUnderBody(CURLE_SEND_ERROR, true, false, false),
            [](hopFacts& f) { f.bodyLeft = false; }),
       hopVerdict::transferFailed},
      {"over HTTP/1.1 a send failure once the body was all sent",
       with(hopFacts{},
            [](hopFacts& f) {
              f.code = CURLE_SEND_ERROR;
              f.errorText = true;
            }),
       hopVerdict::transferFailed},
      {"a stream above its connection's GOAWAY, the whole body sent, starts again", beyondGoaway(),
       hopVerdict::restartRefused},
      {"a stream above its connection's GOAWAY, under the body, starts again",
       with(beyondGoaway(), [](hopFacts& f) { f.bodyLeft = true; }), hopVerdict::restartRefused},
      {"a stream above its connection's GOAWAY refused too often",
       with(beyondGoaway(), [](hopFacts& f) { f.refusedResends = maxRefusedResends; }),
       hopVerdict::streamsRefused},
      {"a stream at or below the GOAWAY's last stream may have been stored",
       with(beyondGoaway(), [](hopFacts& f) { f.beyondGoaway = false; }),
       hopVerdict::transferFailed},
      {"a framing error with libcurl's text is no GOAWAY's",
       with(beyondGoaway(), [](hopFacts& f) { f.errorText = true; }), hopVerdict::transferFailed},
      {"another failure above a GOAWAY is no refusal",
       with(beyondGoaway(), [](hopFacts& f) { f.code = CURLE_RECV_ERROR; }),
       hopVerdict::transferFailed},
      {"a connection that failed before any reply",
       with(hopFacts{},
            [](hopFacts& f) {
              f.code = CURLE_COULDNT_CONNECT;
              f.errorText = true;
            }),
       hopVerdict::transferFailed},
  };
  for (const hopCase& c : cases) {
    EXPECT_EQ(judgeHop(c.facts), c.verdict) << c.name;
  }
}

struct attemptCase {
  const char* name;
  attemptFacts facts;
  attemptVerdict verdict;
};

TEST(uploadHopVerdict, judgesEachAttemptAtAHop) {
  const attemptCase cases[] = {
      {"the first attempt", {0, false, false, false, 0}, attemptVerdict::send},
      {"nothing went out before", {1, false, false, true, 0}, attemptVerdict::sendAgain},
      {"a connection that broke after the request went out",
       {1, true, false, false, 0},
       attemptVerdict::refuse},
      {"an HTTP/2 stream that failed with a reason",
       {1, true, true, true, 0},
       attemptVerdict::refuse},
      {"a connection that broke while libcurl had taken only part of the body",
       {1, true, false, true, 0, true},
       attemptVerdict::sendAgain},
      {"an HTTP/2 stream that failed with a reason under its body",
       {1, true, true, true, 0, true},
       attemptVerdict::sendAgain},
      {"an HTTP/2 stream the server refused",
       {1, true, true, false, 0},
       attemptVerdict::restartRefused},
      {"refused again, within the limit",
       {1, true, true, false, maxRefusedResends - 1},
       attemptVerdict::restartRefused},
      {"refused more often than allowed",
       {1, true, true, false, maxRefusedResends},
       attemptVerdict::refusedTooOften},
  };
  for (const attemptCase& c : cases) {
    EXPECT_EQ(judgeAttempt(c.facts), c.verdict) << c.name;
  }
}

}  // namespace
}  // namespace tovrel
