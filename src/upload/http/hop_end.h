#pragma once
// What the end of an exchange's hop means: a failure, a redirect to follow, the same hop sent
// again, or the reply record.

#include <curl/curl.h>

#include <cstdint>
#include <string>

#include "platform/result.h"
#include "record/api_result.h"
#include "upload/http/connection_goaways.h"
#include "upload/http/transfer_facts.h"
#include "upload/http/upload_exchange.h"

namespace tovrel {

/// A hop that did not fail. Its failure is the diagnostic line of the result it comes in.
struct hopEnd {
  enum class kind {
    redirected,  // to `next`, by a reply with `status`
    resent,      // the same hop goes out again, on a connection of its own when `alone`
    replied,     // with `record`, the decoded reply
  } what = kind::replied;
  long status = 0;
  std::string next;
  bool alone = false;
  apiResult record;
};

/// The end of the hop `request` asked for, judged from what its reply gave, what libcurl told
/// of its transfer and the GOAWAY frames of the lane's connections; `bodyLength` is the form's
/// length.
platform::result<hopEnd> judgeEndOfHop(const hopRequest& request, const hopReply& reply,
                                       std::uint64_t bodyLength, const endFacts& facts,
                                       const connectionGoaways& goaways);

/// Reads the end of the exchange's current hop, which libcurl finished with `code`; the handle
/// is already out of the multi handle.
platform::result<hopEnd> endOfHop(const uploadExchange& exchange, CURLcode code);

}  // namespace tovrel
