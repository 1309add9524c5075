#include "upload/http/reply_intake.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/quote.h"
#include "upload/http/curl_text.h"
#include "upload/http/redirect_policy.h"

namespace tovrel {

namespace {

// Whether the reply being received is a redirect that will be followed, so its body is not
// needed.
bool isRedirecting(const replyState& reply, const sendingFacts& facts) {
  return isFollowedRedirect(facts.status) && !reply.head.location.empty();
}

bool isGzip(const std::string& encoding) { return encoding == "gzip" || encoding == "x-gzip"; }

// A server may send its whole reply before it has read the body, and then stop reading it:
// reset the HTTP/2 stream, or close the connection. libcurl 7.88 would then go on waiting to
// send until the time limit runs out, or fail on the sending side with the reply in hand. Once
// the final reply has come whole while the body is still being sent, the transfer stops at
// once (the callback refuses the bytes) and the end of the hop acts on the reply it kept.
bool stopsOnceWhole(const replyState& reply, const sendingFacts& facts) {
  return isReplyWhole(reply) && isStillSending(facts);
}

// libcurl 7.88 hands over a reply of a stream the server has closed a piece at a time, and fails
// the transfer as soon as it tries to send on that stream again: between two pieces, with the
// reply in its buffers. So once a final reply begins while the body is still being sent, sending
// waits; the reply, once whole, ends the transfer. A reply with neither a Content-Length nor
// chunks has no such end to see: sending goes on once its head is whole, and the end of the
// stream ends it. Nor does one whose server sends the head first and the rest only once it has
// read the whole body: sending goes on when the reply stops coming (see tendHeldBody).
sendingChange holdBodyForReply(hopReply& reply, std::string_view line, const sendingFacts& facts) {
  const replyHead& head = reply.reply.head;
  bool& holding = reply.attempt.holdingBody;
  if (line.starts_with("HTTP/") && !head.interim && !holding && isStillSending(facts)) {
    holding = true;
    return sendingChange::hold;
  }
  if (holding && head.complete && !head.contentLength && !head.chunked) {
    holding = false;
    return sendingChange::resume;
  }
  return sendingChange::none;
}

// The body kept, decoded when gzip-encoded, stays within maxReplySize; false when it cannot be
// kept.
bool keepBody(hopReply& reply, std::string_view data) {
  replyState& last = reply.reply;
  const std::string& encoding = last.head.contentEncoding;
  if (isGzip(encoding)) {
    if (!last.gzip) last.gzip = std::make_unique<gzipReply>();
    const platform::result<bool> fits = inflateMore(*last.gzip, data, last.body, maxReplySize);
    if (fits && fits.value) return true;
    reply.unreadable = fits.error;
    reply.tooLarge = bool(fits);
    return false;
  }
  if (!encoding.empty() && encoding != "identity") {
    reply.unreadable = "the reply is encoded as " + quoteValue(encoding) +
                       ", which tovrel cannot decode (it asks for gzip only)";
    return false;
  }
  if (last.body.size() + data.size() > maxReplySize) {
    reply.tooLarge = true;
    return false;
  }
  last.body.append(data);
  return true;
}

}  // namespace

// Every reply of a hop (an interim one, one to a request libcurl sent again) starts with its
// status line, and only the last one's body counts.
headerTaken takeHeader(hopReply& reply, std::string_view line, const sendingFacts& facts,
                       exchangeClock::time_point now) {
  reply.replyMoved = now;
  if (line.starts_with("HTTP/")) reply.reply = replyState{};
  takeHeaderLine(reply.reply.head, line);
  if (stopsOnceWhole(reply.reply, facts)) return {true, sendingChange::none};
  return {false, holdBodyForReply(reply, line, facts)};
}

// libcurl hands over the body as sent (its own decoding is off: it cannot decode a gzip stream
// of several members, and its reading of chunks does not tell where they end); chunks and a
// gzip-encoded body are decoded here.
bool takeBody(hopReply& reply, std::string_view data, const sendingFacts& facts,
              exchangeClock::time_point now) {
  replyState& last = reply.reply;
  last.received += data.size();
  reply.replyMoved = now;
  std::string unchunked;
  if (last.head.chunked) {
    if (!unchunk(last.chunks, data, unchunked)) {
      reply.unreadable = "the reply's chunked framing is broken";
      return false;
    }
    data = unchunked;
  }
  if (!isRedirecting(last, facts) && !keepBody(reply, data)) return false;
  return !stopsOnceWhole(last, facts);
}

// A later attempt of the same hop starts from the first byte of the body; one that would repeat
// what a server may have stored fails the hop instead (see judgeAttempt).
attemptVerdict beginAttempt(hopReply& reply, bool earlierWrote, int refusedResends) {
  const attemptFacts facts{reply.attempts,        earlierWrote,
                           reply.attempt.onHttp2, reply.curlError[0] != '\0',
                           refusedResends,        !reply.attempt.wholeBodyTaken};
  ++reply.attempts;
  reply.attempt = attemptState{};
  const attemptVerdict verdict = judgeAttempt(facts);
  switch (verdict) {
    case attemptVerdict::refuse:
      reply.resendRefused = true;
      break;
    case attemptVerdict::refusedTooOften:
      reply.streamsRefused = true;
      break;
    case attemptVerdict::restartRefused:
      reply.streamRefused = true;
      break;
    case attemptVerdict::send:
    case attemptVerdict::sendAgain:
      break;
  }
  return verdict;
}

// libcurl names the HTTP/2 stream of each attempt, and the connection it goes out on, only in
// its informational text. A GOAWAY is noted by whichever transfer read the frame: one on the
// connection it last named, which is the frame's.
void noteCurlLine(hopReply& reply, connectionGoaways& goaways, std::string_view line) {
  if (opensHttp2Stream(line)) reply.attempt.onHttp2 = true;
  if (const std::optional<std::uint32_t> stream = openedHttp2Stream(line);
      stream && reply.connection) {
    reply.attempt.stream = http2StreamPlace{*reply.connection, *stream};
  }
  if (findsHttp2StreamClosed(line)) reply.attempt.streamClosed = true;
  if (const std::optional<long> connection = connectionInUse(line)) reply.connection = connection;
  if (const std::optional<std::uint32_t> last = goawayLastStream(line); last && reply.connection) {
    noteGoaway(goaways, *reply.connection, *last);
  }
}

// A server may send its final head and send the rest of the reply only once it has read the
// whole body: when the reply has brought nothing for heldReplyPatience, sending goes on.
heldBody tendHeldBody(hopReply& reply, exchangeClock::time_point now) {
  if (!reply.attempt.holdingBody || isReplyWhole(reply.reply)) return heldBody::notHeld;
  if (now - reply.replyMoved >= heldReplyPatience) {
    reply.attempt.holdingBody = false;
    return heldBody::released;
  }
  return heldBody::held;
}

}  // namespace tovrel
