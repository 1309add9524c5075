#include "upload/http/hop_verdict.h"

namespace tovrel {

namespace {

constexpr long proxyAuthenticationRequired = 407;

// Over HTTP/2 a reply without a Content-Length is whole when its stream ended cleanly: libcurl
// 7.88 reports a stream the server reset with NO_ERROR after its whole reply as a stream error
// without an error text. The decoders refuse a gzip stream or a JSON text cut short.
bool isWholeByStreamEnd(const hopFacts& facts) {
  return facts.code == CURLE_HTTP2_STREAM && !facts.errorText && facts.http2 &&
         facts.headComplete && !facts.endKnown;
}

// libcurl holds one header line at a time in a buffer of at most 100 KiB and reports a longer
// line as running out of memory, without an error text. While the reply's head has not ended,
// that is what such a report means.
bool isHeaderLineTooLong(const hopFacts& facts) {
  return facts.code == CURLE_OUT_OF_MEMORY && !facts.errorText && !facts.headComplete;
}

// libcurl 7.88 drops a reply whose stream the server resets in the same read (RST_STREAM with
// NO_ERROR, as RFC 9113 lets a server end a stream whose request body it does not need), and
// then, going to send more of the body, finds the stream closed: it fails with a stream error
// and no error text, having said only "stream N closed". The server closed the stream before
// the body was whole, so it cannot have stored the upload.
// Or it finds the whole session closed under the stream, again without an error text; or it has
// handed over the reply's head when the stream closes, and finds the rest of the reply gone:
// "transfer closed with N bytes remaining to read".
// A text of the connection failing (a write or a read that broke as the server closed it, here
// or on a connection libcurl found dead and dropped) says nothing of how the stream ended, and
// keeps any later text out: libcurl keeps a transfer's first.
bool isStreamClosedUnderBody(const hopFacts& facts) {
  if (!facts.http2Stream || !facts.bodyLeft || (facts.headComplete && facts.bodyWhole))
    return false;
  const bool noReason = !facts.errorText || facts.errorTextOfConnection;
  const bool closedAsItSent =
      (facts.code == CURLE_HTTP2_STREAM && noReason && facts.streamClosed) ||
      (facts.code == CURLE_HTTP2 && noReason);
  const bool bodyLost = facts.code == CURLE_PARTIAL_FILE && facts.headComplete;
  return closedAsItSent || bodyLost;
}

// libcurl 7.88 fails a stream it opened just before its connection's GOAWAY came, above the
// frame's last stream, as an error of the framing layer without an error text, not as the
// refused stream it is; the server never processed it. Anything that went out below or at the
// last stream, or on a connection without a GOAWAY, may have been stored.
bool isRefusedByGoaway(const hopFacts& facts) {
  return facts.code == CURLE_HTTP2 && !facts.errorText && facts.http2Stream && facts.beyondGoaway;
}

// A server that answers early and closes the connection makes the sending fail ("Send failure:
// Broken pipe"), often before libcurl has read the reply: the reset the closed socket answers
// with throws away what had come and was still unread. Over HTTP/1.1, and over HTTP/2 too,
// where Apache closes a connection whose only stream it answered and reset under the body.
// libcurl may meet that reset as it reads instead ("Recv failure", or OpenSSL's "bad write
// retry" as a receive failure), or find the reply cut short ("transferred a partial file"):
// those count only once some of the body had gone out, so that a failure before the request
// reached the server (a proxy that refuses its tunnel) is named as what it is. The body was not
// all sent, so the server cannot have stored the upload either.
bool isConnectionClosedUnderBody(const hopFacts& facts) {
  if (!facts.bodyLeft || (facts.headComplete && facts.bodyWhole)) return false;
  if (facts.code == CURLE_SEND_ERROR) return true;
  return facts.bodyStarted && (facts.code == CURLE_RECV_ERROR || facts.code == CURLE_PARTIAL_FILE);
}

}  // namespace

hopVerdict judgeHop(const hopFacts& facts) {
  if (facts.replyTooLarge) return hopVerdict::replyTooLarge;
  if (facts.replyUnreadable) return hopVerdict::replyUnreadable;
  if (facts.streamsRefused) return hopVerdict::streamsRefused;
  if (facts.resendRefused) return hopVerdict::resendRefused;
  if (facts.streamRefused) return hopVerdict::restartRefused;
  // A 407 is the proxy's own answer, whatever became of its body.
  if (facts.proxied && facts.headComplete && facts.status == proxyAuthenticationRequired) {
    return hopVerdict::proxyAuthentication;
  }
  if (facts.headComplete && facts.endKnown && facts.bodyWhole) return hopVerdict::useReply;
  if (facts.code == CURLE_OPERATION_TIMEDOUT) return hopVerdict::timedOut;
  if (isHeaderLineTooLong(facts)) return hopVerdict::headerLineTooLong;
  if (facts.code == CURLE_OK || isWholeByStreamEnd(facts)) return hopVerdict::useReply;
  if (isRefusedByGoaway(facts)) {
    return facts.refusedResends < maxRefusedResends ? hopVerdict::restartRefused
                                                    : hopVerdict::streamsRefused;
  }
  if (isStreamClosedUnderBody(facts) || isConnectionClosedUnderBody(facts)) {
    return facts.closedResends < maxClosedStreamResends ? hopVerdict::sendAgain
                                                        : hopVerdict::streamClosed;
  }
  return hopVerdict::transferFailed;
}

attemptVerdict judgeAttempt(const attemptFacts& facts) {
  if (facts.earlier == 0) return attemptVerdict::send;
  if (!facts.earlierWrote) return attemptVerdict::sendAgain;
  if (!facts.earlierOnHttp2 || facts.errorText) {
    return facts.earlierBodyCut ? attemptVerdict::sendAgain : attemptVerdict::refuse;
  }
  if (facts.refusedResends >= maxRefusedResends) return attemptVerdict::refusedTooOften;
  return attemptVerdict::restartRefused;
}

}  // namespace tovrel
