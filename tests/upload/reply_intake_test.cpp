/*
 * Checks how the reply to an upload is taken in while its request body may still be going out.
 * takeHeader and takeBody update one hopReply and say whether to hold or resume the body or stop
 * the transfer, and tendHeldBody ends a hold that lasts too long. beginAttempt judges the attempt
 * before from the marks left in the same hopReply, then clears them for the next. noteCurlLine
 * reads libcurl's log text for the stream in use and for GOAWAYs, which are kept apart from the
 * replies because the transfers of a lane share connections.
 */
#include "upload/http/reply_intake.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace tovrel {
namespace {

using namespace std::chrono_literals;

// The length of every request body in these cases: sent bytes below 1000 mean the body is still
// going out, and 1000 means all of it has gone.
constexpr std::uint64_t bodyLength = 1000;

// An upload whose reply began with `status` while `sent` bytes of the body had gone out.
sendingFacts sending(long status, std::uint64_t sent, bool post = true) {
  return {post, bodyLength, status, sent};
}

// One head fed line by line under unchanging facts. The facts carry their own status, apart from
// the one in the line: for a proxy's answer to CONNECT the line says 200 but the facts say 0, and
// nothing is held.
struct headerCase {
  const char* name;
  std::vector<std::string> lines;
  sendingFacts facts;
  // A change is reported only on the line that causes it. With a length of 5 the status line has
  // already put the hold in place, so the blank line reports none while holding stays true.
  headerTaken last;  // what the last line comes to
  bool holding;      // whether the body is held after it
};

TEST(uploadReplyIntake, headerLinesHoldTheBodyForAnEarlyReply) {
  const headerCase cases[] = {
      {"a final reply while the body goes out holds it",
       {"HTTP/1.1 413 Payload Too Large\r\n"},
       sending(413, 100),
       {false, sendingChange::hold},
       true},
      {"an interim reply holds nothing",
       {"HTTP/1.1 100 Continue\r\n"},
       sending(100, 100),
       {false, sendingChange::none},
       false},
      {"a GET holds nothing",
       {"HTTP/2 200\r\n"},
       sending(200, 0, false),
       {false, sendingChange::none},
       false},
      {"a proxy's answer to CONNECT holds nothing",
       {"HTTP/1.1 200 Connection established\r\n"},
       sending(0, 0),
       {false, sendingChange::none},
       false},
      {"a reply after the whole body holds nothing",
       {"HTTP/2 200\r\n"},
       sending(200, bodyLength),
       {false, sendingChange::none},
       false},
      {"a head without a length lets the body go on",
       {"HTTP/2 403\r\n", "content-type: text/plain\r\n", "\r\n"},
       sending(403, 100),
       {false, sendingChange::resume},
       false},
      {"a head with a length keeps holding for the body",
       {"HTTP/2 403\r\n", "content-length: 5\r\n", "\r\n"},
       sending(403, 100),
       {false, sendingChange::none},
       true},
      {"a reply whole by its length with the head stops the transfer",
       {"HTTP/2 413\r\n", "content-length: 0\r\n", "\r\n"},
       sending(413, 100),
       {true, sendingChange::none},
       true},
      {"a head in chunks keeps holding for the body",
       {"HTTP/1.1 200 OK\r\n", "Transfer-Encoding: chunked\r\n", "\r\n"},
       sending(200, 100),
       {false, sendingChange::none},
       true},
      {"a reply whole by its length after the body does not stop it",
       {"HTTP/2 200\r\n", "content-length: 0\r\n", "\r\n"},
       sending(200, bodyLength),
       {false, sendingChange::none},
       false},
  };
  for (const headerCase& c : cases) {
    SCOPED_TRACE(c.name);
    hopReply reply;
    headerTaken taken;
    for (const std::string& line : c.lines) {
      // Each line overwrites the result of the one before, so only the last line's is checked. The
      // "resume" case still proves that its status line held the body, as there would be nothing
      // to resume otherwise.
      taken = takeHeader(reply, line, c.facts, exchangeClock::now());
    }
    EXPECT_EQ(taken.stop, c.last.stop);
    EXPECT_EQ(taken.sending, c.last.sending);
    EXPECT_EQ(reply.attempt.holdingBody, c.holding);
  }
}

// One head and one piece of body. The head's lines come without line ends here, and an empty
// string ends the head; takeHeader accepts both forms.
struct bodyCase {
  const char* name;
  std::vector<std::string> head;
  std::string data;
  sendingFacts facts;
  // False both when the reply has failed and when it is whole while the request body still goes
  // out; kept, tooLarge and unreadable tell these apart.
  bool goOn;
  std::string kept;
  bool tooLarge;
  // The exact text expected, empty for none; "?" accepts any text that is not empty.
  std::string unreadable;
};

TEST(uploadReplyIntake, bodyBytesAreKeptOrStopTheTransfer) {
  // One byte over the limit is enough to stop the transfer, and nothing of the body is kept, not
  // even the part that would fit.
  const std::string tooMuch(maxReplySize + 1, 'x');
  const bodyCase cases[] = {
      {"a plain body is kept",
       {"HTTP/2 200", "content-length: 5", ""},
       "hello",
       sending(200, bodyLength),
       true,
       "hello",
       false,
       ""},
      {"a body whole while the form goes out ends the transfer",
       {"HTTP/2 413", "content-length: 5", ""},
       "full!",
       sending(413, 100),
       false,
       "full!",
       false,
       ""},
      {"a body beyond the limit",
       {"HTTP/2 200", ""},
       tooMuch,
       sending(200, bodyLength),
       false,
       "",
       true,
       ""},
      {"an encoding it cannot decode",
       {"HTTP/2 200", "content-encoding: br", ""},
       "....",
       sending(200, bodyLength),
       false,
       "",
       false,
       "the reply is encoded as \"br\", which tovrel cannot decode (it asks for gzip only)"},
      {"a gzip body that is none",
       {"HTTP/2 200", "content-encoding: gzip", ""},
       "not gzip",
       sending(200, bodyLength),
       false,
       "",
       false,
       "?"},
      {"a body in chunks is kept without its framing",
       {"HTTP/1.1 200 OK", "Transfer-Encoding: chunked", ""},
       "5\r\nhello\r\n1;ext=1\r\n!\r\n0\r\n\r\n",
       sending(200, bodyLength),
       true,
       "hello!",
       false,
       ""},
      {"a body whose last chunk came while the form goes out ends the transfer",
       {"HTTP/1.1 200 OK", "Transfer-Encoding: chunked", "Content-Length: 999", ""},
       "5\r\nfull!\r\n0\r\n\r\n",
       sending(200, 100),
       false,
       "full!",
       false,
       ""},
      {"a body in chunks not yet ended lets the form go on",
       {"HTTP/1.1 200 OK", "Transfer-Encoding: chunked", ""},
       "5\r\nfull!\r\n",
       sending(200, 100),
       true,
       "full!",
       false,
       ""},
      {"chunks that are not framed as chunks",
       {"HTTP/1.1 200 OK", "Transfer-Encoding: chunked", ""},
       "{\"code\":0}",
       sending(200, bodyLength),
       false,
       "",
       false,
       "the reply's chunked framing is broken"},
      {"a followed redirect's body is not kept",
       {"HTTP/2 302", "location: /next", ""},
       "moved",
       sending(302, bodyLength),
       true,
       "",
       false,
       ""},
      {"a redirect status without an address is kept",
       {"HTTP/2 302", ""},
       "moved",
       sending(302, bodyLength),
       true,
       "moved",
       false,
       ""},
  };
  for (const bodyCase& c : cases) {
    SCOPED_TRACE(c.name);
    hopReply reply;
    // The head must be taken first, because takeBody relies on it for the length, the encoding,
    // the chunks and the redirect address. Where chunks and a length of 999 are both given, the
    // last chunk ends the body, not the length.
    for (const std::string& line : c.head) takeHeader(reply, line, c.facts, exchangeClock::now());
    EXPECT_EQ(takeBody(reply, c.data, c.facts, exchangeClock::now()), c.goOn);
    // Counts the bytes as they arrived, whatever is kept of them: the chunked case receives 27
    // bytes with its framing and keeps the 6 of "hello!", and the followed redirect receives 5 and
    // keeps none.
    EXPECT_EQ(reply.reply.received, c.data.size());
    EXPECT_EQ(reply.reply.body, c.kept);
    EXPECT_EQ(reply.tooLarge, c.tooLarge);
    if (c.unreadable == "?") {
      EXPECT_FALSE(reply.unreadable.empty());
    } else {
      EXPECT_EQ(reply.unreadable, c.unreadable);
    }
  }
}

TEST(uploadReplyIntake, aStatusLineForgetsTheEarlierReply) {
  hopReply reply;
  const sendingFacts facts = sending(200, bodyLength);
  for (const char* line : {"HTTP/1.1 401 Unauthorized", "content-length: 4", ""}) {
    takeHeader(reply, line, facts, exchangeClock::now());
  }
  takeBody(reply, "nope", facts, exchangeClock::now());
  // The new status line alone has to drop the 401's body, its count and its length. Otherwise
  // "nope" would be put in front of the next reply's body.
  takeHeader(reply, "HTTP/1.1 200 OK", facts, exchangeClock::now());
  EXPECT_EQ(reply.reply.body, "");
  EXPECT_EQ(reply.reply.received, 0u);
  EXPECT_FALSE(reply.reply.head.contentLength);
  EXPECT_EQ(reply.reply.head.reason, "OK");
}

// The state the attempt before left behind, and what beginAttempt must make of it. A request goes
// out again if nothing of it was written or its body was cut short, since the server cannot have
// the whole of it. If all of it was taken, it is repeated only when an HTTP/2 stream ended without
// an error text, which counts as refused.
struct attemptCase {
  const char* name;
  std::vector<std::string> curlText;  // of the attempt before
  bool earlierWrote;
  const char* curlError;
  // Repeats already made after refused streams; reaching maxRefusedResends is already too many,
  // and the hop then ends with streamsRefused instead of streamRefused.
  int refusedResends;
  attemptVerdict verdict;
  bool streamRefused, resendRefused, streamsRefused;
  bool bodyCut = false;  // libcurl had taken only part of the body for the attempt before
};

TEST(uploadReplyIntake, aNewAttemptIsJudgedAndNoted) {
  const attemptCase cases[] = {
      {"a refused HTTP/2 stream restarts the hop",
       {"Using Stream ID: 3 (easy handle 0x1)\n"},
       true,
       "",
       0,
       attemptVerdict::restartRefused,
       true,
       false,
       false},
      {"refused too often",
       {"Using Stream ID: 3 (easy handle 0x1)\n"},
       true,
       "",
       maxRefusedResends,
       attemptVerdict::refusedTooOften,
       false,
       false,
       true},
      {"a broken HTTP/1.1 request is not repeated",
       {},
       true,
       "",
       0,
       attemptVerdict::refuse,
       false,
       true,
       false},
      {"an HTTP/2 stream that failed with a reason is not repeated",
       {"Using Stream ID: 3 (easy handle 0x1)\n"},
       true,
       "HTTP/2 stream 3 was not closed cleanly",
       0,
       attemptVerdict::refuse,
       false,
       true,
       false},
      {"a broken HTTP/1.1 request cut short under its body goes out again",
       {},
       true,
       "OpenSSL SSL_read: SSL_ERROR_SYSCALL, errno 0",
       0,
       attemptVerdict::sendAgain,
       false,
       false,
       false,
       true},
      {"an HTTP/2 stream that failed with a reason under its body goes out again",
       {"Using Stream ID: 3 (easy handle 0x1)\n"},
       true,
       "Send failure: Broken pipe",
       0,
       attemptVerdict::sendAgain,
       false,
       false,
       false,
       true},
      {"nothing went out: libcurl sends it again",
       {},
       false,
       "",
       0,
       attemptVerdict::sendAgain,
       false,
       false,
       false},
  };
  for (const attemptCase& c : cases) {
    SCOPED_TRACE(c.name);
    hopReply reply;
    // The first attempt has nothing before it to judge, so its verdict is send, not sendAgain. It
    // also counts, which is why attempts is 2 further down.
    ASSERT_EQ(beginAttempt(reply, false, 0), attemptVerdict::send);
    connectionGoaways goaways;
    for (const std::string& line : c.curlText) noteCurlLine(reply, goaways, line);
    noteCurlLine(reply, goaways, "stream 3 closed\n");
    // Marks of the old attempt, set by hand so that the checks below can show they are cleared.
    // They must be in place before the second beginAttempt, which reads them for its verdict.
    reply.attempt.holdingBody = true;
    reply.attempt.bodyTaken = c.bodyCut ? 10 : 1000;
    reply.attempt.wholeBodyTaken = !c.bodyCut;
    // An empty text matters as much as a filled one: on HTTP/2 it makes the difference between a
    // refused stream and a failed one.
    std::snprintf(reply.curlError, sizeof reply.curlError, "%s", c.curlError);
    EXPECT_EQ(beginAttempt(reply, c.earlierWrote, c.refusedResends), c.verdict);
    EXPECT_EQ(reply.attempts, 2);
    EXPECT_EQ(reply.streamRefused, c.streamRefused);
    EXPECT_EQ(reply.resendRefused, c.resendRefused);
    EXPECT_EQ(reply.streamsRefused, c.streamsRefused);
    EXPECT_FALSE(reply.attempt.onHttp2) << "the new attempt has opened no stream yet";
    EXPECT_FALSE(reply.attempt.stream);
    EXPECT_FALSE(reply.attempt.streamClosed);
    EXPECT_FALSE(reply.attempt.holdingBody);
    EXPECT_EQ(reply.attempt.bodyTaken, 0u) << "the new attempt has taken none of the body yet";
    EXPECT_FALSE(reply.attempt.wholeBodyTaken);
  }
}

// Lines of libcurl's informational text, each as one of two transfers of a lane logged it.
struct sharedLine {
  // Index into the two replies of the test; only the stream of transfer 0 is checked.
  int transfer;
  const char* text;
};

struct goawayCase {
  const char* name;
  std::vector<sharedLine> lines;
  // Empty unless both the connection and a readable stream number are known: an id of "c9" gives
  // none, nor does a stream logged before its connection was named.
  std::optional<http2StreamPlace> stream;  // where transfer 0's last attempt went
  bool beyondGoaway;                       // a GOAWAY says the server never processed it
};

TEST(uploadReplyIntake, theTransfersOfALaneNoteTheirConnectionsGoaways) {
  // This line and the next both name connection 5, one as newly opened and one as used again, and
  // either must tie what follows to it.
  const char* const connected = "Connected to 127.0.0.1 (127.0.0.1) port 8443 (#5)\n";
  const char* const reusing = "Re-using existing connection #5 with host 127.0.0.1\n";
  const char* const stream201 = "Using Stream ID: 201 (easy handle 0x1)\n";
  // With 199 as the last stream, stream 201 lies beyond it and stream 199 itself does not. The
  // spelling is part of the input, and noteCurlLine has to recognise the line as it stands.
  const char* const goaway199 = "recveived GOAWAY, error=0, last_stream=199\n";
  const goawayCase cases[] = {
      {"a GOAWAY another transfer read on the connection",
       {{0, connected}, {0, stream201}, {1, reusing}, {1, goaway199}},
       http2StreamPlace{5, 201},
       true},
      {"a GOAWAY the transfer read itself",
       {{0, reusing}, {0, stream201}, {0, goaway199}},
       http2StreamPlace{5, 201},
       true},
      {"the stream is the GOAWAY's last one",
       {{0, reusing},
        {0, "Using Stream ID: 199 (easy handle 0x1)\n"},
        {1, reusing},
        {1, goaway199}},
       http2StreamPlace{5, 199},
       false},
      {"a later GOAWAY cannot raise the last stream",
       {{0, reusing},
        {0, stream201},
        {1, reusing},
        {1, goaway199},
        {1, "recveived GOAWAY, error=0, last_stream=2147483647\n"}},
       http2StreamPlace{5, 201},
       true},
      {"a GOAWAY on another connection",
       {{0, reusing},
        {0, stream201},
        {1, "Connected to 127.0.0.1 (127.0.0.1) port 8443 (#6)\n"},
        {1, goaway199}},
       http2StreamPlace{5, 201},
       false},
      {"a GOAWAY read before its transfer named its connection",
       {{1, goaway199}, {1, reusing}, {0, reusing}, {0, stream201}},
       http2StreamPlace{5, 201},
       false},
      {"a stream without its connection",
       {{0, stream201}, {1, reusing}, {1, goaway199}},
       std::nullopt,
       false},
      {"a stream whose id cannot be read",
       {{0, reusing}, {0, "Using Stream ID: c9 (easy handle 0x1)\n"}, {1, reusing}, {1, goaway199}},
       std::nullopt,
       false},
  };
  for (const goawayCase& c : cases) {
    SCOPED_TRACE(c.name);
    // One record for both transfers, so that a GOAWAY read by transfer 1 counts for transfer 0's
    // stream on the same connection. It keeps the lowest last stream: a later 2147483647 does not
    // bring stream 201 back within reach.
    connectionGoaways goaways;
    hopReply replies[2];
    for (hopReply& reply : replies) ASSERT_EQ(beginAttempt(reply, false, 0), attemptVerdict::send);
    // The order of the lines is part of each case: a GOAWAY logged before its transfer has named a
    // connection belongs to none and is not made up for later.
    for (const sharedLine& line : c.lines) noteCurlLine(replies[line.transfer], goaways, line.text);
    const std::optional<http2StreamPlace>& stream = replies[0].attempt.stream;
    // Must stop the test on a mismatch, because the lines below read both optionals without
    // checking them again.
    ASSERT_EQ(stream.has_value(), c.stream.has_value());
    if (!stream) continue;
    EXPECT_EQ(stream->connection, c.stream->connection);
    EXPECT_EQ(stream->stream, c.stream->stream);
    EXPECT_EQ(isBeyondGoaway(goaways, *stream), c.beyondGoaway);
  }
}

TEST(uploadReplyIntake, aHeldBodyGoesOnOnceItsReplyStopsComing) {
  // The times are passed in, so the test moves the clock by adding to start and never has to wait.
  const exchangeClock::time_point start = exchangeClock::now();
  hopReply reply;
  EXPECT_EQ(tendHeldBody(reply, start), heldBody::notHeld);
  const sendingFacts facts = sending(403, 100);
  takeHeader(reply, "HTTP/1.1 403 Forbidden", facts, start);
  takeHeader(reply, "content-length: 4", facts, start);
  ASSERT_TRUE(reply.attempt.holdingBody);
  // The patience runs anew from this line, 200 ms after the others. Counted from the status line,
  // it would already be over at the next check.
  takeHeader(reply, "", facts, start + 200ms);
  EXPECT_EQ(tendHeldBody(reply, start + 200ms + heldReplyPatience - 1ms), heldBody::held);
  // The limit itself counts as run out. The release is reported once and clears the hold, so the
  // call after it finds nothing held.
  EXPECT_EQ(tendHeldBody(reply, start + 200ms + heldReplyPatience), heldBody::released);
  EXPECT_FALSE(reply.attempt.holdingBody);
  EXPECT_EQ(tendHeldBody(reply, start + 1s), heldBody::notHeld);
}

TEST(uploadReplyIntake, aHeldBodyWhoseReplyIsWholeIsLeftToEndTheTransfer) {
  const exchangeClock::time_point start = exchangeClock::now();
  hopReply reply;
  const sendingFacts facts = sending(403, 100);
  for (const char* line : {"HTTP/1.1 403 Forbidden", "content-length: 4", ""}) {
    takeHeader(reply, line, facts, start);
  }
  // These 4 bytes complete the announced length, so the reply has not stalled. The check a second
  // later must not report a release, which would let the request body go on although its answer is
  // already here.
  takeBody(reply, "nope", facts, start);
  EXPECT_EQ(tendHeldBody(reply, start + 1s), heldBody::notHeld);
}

}  // namespace
}  // namespace tovrel
