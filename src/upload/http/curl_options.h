#pragma once
// Setting libcurl options on an easy handle, each failure named: which option and libcurl's
// reason, so that "setting up the request failed" says what to look at.

#include <curl/curl.h>

#include <string>

#include "platform/result.h"

namespace tovrel {

/// "CURLOPT_PROXY: <libcurl's reason for `code`>".
std::string curlOptionFailure(CURLoption option, CURLcode code);

/// Sets options on one handle in turn; after the first that fails, the rest are left alone and
/// `outcome` names it.
class curlOptionSetter {
 public:
  explicit curlOptionSetter(CURL* easy) : easy_(easy) {}

  /// Sets `option` to `value`. `alsoFine` is one more answer than CURLE_OK taken as success,
  /// for an option a TLS library may not have and can do without.
  template <typename Value>
  curlOptionSetter& set(CURLoption option, Value value, CURLcode alsoFine = CURLE_OK) {
    if (!failure_.empty()) return *this;
    const CURLcode code = curl_easy_setopt(easy_, option, value);
    if (code != CURLE_OK && code != alsoFine) failure_ = curlOptionFailure(option, code);
    return *this;
  }

  /// Whether every option was set; else the first that failed, with libcurl's reason.
  platform::status outcome() const { return {failure_}; }

 private:
  CURL* easy_;
  std::string failure_;  // empty while every option was set
};

}  // namespace tovrel
