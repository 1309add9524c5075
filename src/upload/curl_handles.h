#pragma once
// Owning wrappers for the libcurl handles: each frees its handle when it goes away, so no code
// path has to clean up by hand.

#include <curl/curl.h>

#include <memory>

#include "upload/parsed_url.h"  // curlUrl, the owning CURLU handle

namespace tovrel {

struct curlEasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct curlMultiDeleter {
  void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct curlSlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct curlTextDeleter {
  void operator()(char* text) const { curl_free(text); }
};

using curlEasy = std::unique_ptr<CURL, curlEasyDeleter>;
using curlMulti = std::unique_ptr<CURLM, curlMultiDeleter>;
using curlSlist = std::unique_ptr<curl_slist, curlSlistDeleter>;
using curlText = std::unique_ptr<char, curlTextDeleter>;

/// libcurl's process-wide set-up, held for as long as any handle may exist.
class curlGlobal {
 public:
  curlGlobal() : code_(curl_global_init(CURL_GLOBAL_DEFAULT)) {}
  curlGlobal(const curlGlobal&) = delete;
  curlGlobal& operator=(const curlGlobal&) = delete;
  ~curlGlobal() {
    if (code_ == CURLE_OK) curl_global_cleanup();
  }
  CURLcode code() const { return code_; }

 private:
  CURLcode code_;
};

}  // namespace tovrel
