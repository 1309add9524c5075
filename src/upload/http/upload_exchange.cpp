#include "upload/http/upload_exchange.h"

#include "upload/net/redacted_url.h"

namespace tovrel {

uploadExchange::uploadExchange(const uploadSettings& runSettings, bodyWorkers& runWorkers,
                               connectionGoaways& laneGoaways)
    : settings(runSettings), workers(runWorkers), goaways(laneGoaways) {}

std::string hopRequest::where() const { return method() + " " + redactedUrl(url); }

void beginHop(hopReply& reply) {
  // One assignment, so that no field can be left out. The struct stays where it is, so the
  // addresses libcurl holds of `curlError` and `outOfDescriptors` stay valid.
  reply = hopReply{};
}

bool isReplyWhole(const replyState& reply) {
  const replyHead& head = reply.head;
  if (!head.complete) return false;
  // A Content-Length beside the chunks does not count, as libcurl ignores it too.
  if (head.chunked) return hasEnded(reply.chunks);
  return head.contentLength && reply.received >= *head.contentLength;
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

std::string timeLimitFailure(const hopRequest& request) {
  return request.where() + ": the " + timeLimitText() + " time limit for the upload ran out";
}

}  // namespace tovrel
