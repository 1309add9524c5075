#include "upload/http/upload_exchange.h"

#include "upload/net/redacted_url.h"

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
  return head.complete && head.contentLength && exchange.received >= *head.contentLength;
}

std::string timeLimitText() {
  static_assert(exchangeTimeLimit.count() % 1000 == 0, "the limit is named in whole seconds");
  return std::to_string(exchangeTimeLimit.count() / 1000) + "-second";
}

std::string maxReplySizeText() {
  constexpr std::size_t mebibyte = 1024 * 1024;
  static_assert(maxReplySize % mebibyte == 0, "the size is named in whole MiB");
  return std::to_string(maxReplySize / mebibyte) + " MiB";
}

std::string timeLimitFailure(const uploadExchange& exchange) {
  return exchange.where() + ": the " + timeLimitText() + " time limit for the upload ran out";
}

}  // namespace tovrel
