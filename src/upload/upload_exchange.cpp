/*
 * Names an exchange for messages, clears what it has received so far and judges when its reply is
 * complete.
 */
#include "upload/upload_exchange.h"

#include "upload/redacted_url.h"

namespace tovrel {

uploadExchange::uploadExchange(const uploadSettings& runSettings, bodyWorkers& runWorkers)
    : settings(runSettings), workers(runWorkers) {}

std::string uploadExchange::where() const { return method() + " " + redactedUrl(url); }

void startReply(uploadExchange& exchange) {
  exchange.gzip.reset();
  exchange.received = 0;
  exchange.reply.clear();
}

bool isReplyWhole(const uploadExchange& exchange) {
  const replyHead& head = exchange.head;
  // Without a Content-Length this stays false however much has arrived; with a length of 0 a
  // complete head is enough.
  return head.complete && head.contentLength && exchange.received >= *head.contentLength;
}

std::string timeLimitFailure(const uploadExchange& exchange) {
  return exchange.where() + ": the 10-second time limit for the upload ran out";
}

}  // namespace tovrel
