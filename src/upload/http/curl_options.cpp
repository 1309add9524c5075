#include "upload/http/curl_options.h"

#include <curl/options.h>

namespace tovrel {

std::string curlOptionFailure(CURLoption option, CURLcode code) {
  const curl_easyoption* known = curl_easy_option_by_id(option);
  const std::string name = known != nullptr ? std::string("CURLOPT_") + known->name
                                            : "option " + std::to_string(int(option));
  return name + ": " + curl_easy_strerror(code);
}

}  // namespace tovrel
