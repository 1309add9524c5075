#pragma once
// What the end of an exchange's hop means: a failure, a redirect to follow, or the reply record.

#include <curl/curl.h>

#include <string>

#include "record/api_result.h"
#include "upload/http/upload_exchange.h"

namespace tovrel {

struct hopEnd {
  // `resent`: the same hop goes out again, on a connection of its own when `alone`.
  enum class kind { failed, redirected, replied, resent } what = kind::failed;
  bool alone = false;
  std::string failure;  // with `failed`: the diagnostic line
  long status = 0;      // with `redirected`: the reply's status
  std::string next;     // with `redirected`: the address it names
  apiResult record;     // with `replied`: the decoded reply
};

/// Reads the end of the exchange's current hop, which libcurl finished with `code`; the handle
/// is already out of the multi handle.
hopEnd endOfHop(const uploadExchange& exchange, CURLcode code);

}  // namespace tovrel
