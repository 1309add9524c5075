#pragma once
// What the exchange's callbacks make of what libcurl hands them (header lines, body bytes, a
// new attempt, its informational text), and what becomes of a body held for its reply: plain
// functions of the hop's reply and the transfer's facts, which the libcurl-shaped callbacks
// only gather facts for and carry out.

#include <chrono>
#include <string_view>

#include "upload/http/hop_verdict.h"
#include "upload/http/transfer_facts.h"
#include "upload/http/upload_exchange.h"

namespace tovrel {

/// How long a held reply may bring nothing before the body goes on regardless.
constexpr std::chrono::milliseconds heldReplyPatience{300};

/// What the sending of the body is to do after a header line.
enum class sendingChange { none, hold, resume };

struct headerTaken {
  bool stop = false;  // the reply came whole while the body is still going out: end the transfer
  sendingChange sending = sendingChange::none;
};

/// Takes one header line of the hop's reply, which came at `now`.
headerTaken takeHeader(hopReply& reply, std::string_view line, const sendingFacts& facts,
                       exchangeClock::time_point now);

/// Takes body bytes of the hop's reply, which came at `now`; false when the transfer is to
/// stop: the reply is whole while the body is still going out, or it cannot be kept (too
/// large, or unreadable, which `reply` then tells).
bool takeBody(hopReply& reply, std::string_view data, const sendingFacts& facts,
              exchangeClock::time_point now);

/// Begins libcurl's next attempt at the hop, the attempts before it having written anything of
/// the request when `earlierWrote`; the verdict says whether it may go out, and a refusal is
/// noted in `reply` for the end of the hop.
attemptVerdict beginAttempt(hopReply& reply, bool earlierWrote, int refusedResends);

/// Notes what a line of libcurl's informational text tells of the current attempt, and of a
/// GOAWAY on the connection the hop goes out on in `goaways`.
void noteCurlLine(hopReply& reply, connectionGoaways& goaways, std::string_view line);

enum class heldBody {
  notHeld,   // the body is not held, or its reply is whole
  released,  // the reply brought nothing for heldReplyPatience: the body goes on
  held,      // it still waits for its reply
};

/// What becomes at `now` of a body held for its reply (see takeHeader).
heldBody tendHeldBody(hopReply& reply, exchangeClock::time_point now);

}  // namespace tovrel
