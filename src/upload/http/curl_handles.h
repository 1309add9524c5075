#pragma once
// Owning wrappers for the libcurl handles: each frees its handle when it goes away, so no code
// path has to clean up by hand.

#include <curl/curl.h>

#include <memory>

#include "upload/net/parsed_url.h"  // curlUrl, the owning CURLU handle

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
struct curlShareDeleter {
  void operator()(CURLSH* handle) const { curl_share_cleanup(handle); }
};
struct curlTextDeleter {
  void operator()(char* text) const { curl_free(text); }
};

using curlEasy = std::unique_ptr<CURL, curlEasyDeleter>;
using curlMulti = std::unique_ptr<CURLM, curlMultiDeleter>;
using curlSlist = std::unique_ptr<curl_slist, curlSlistDeleter>;
using curlShare = std::unique_ptr<CURLSH, curlShareDeleter>;
using curlText = std::unique_ptr<char, curlTextDeleter>;

/// libcurl's process-wide set-up, held for as long as any handle may exist. `tlsBackend` names
/// the TLS library of a build that has several (see tlsBackendFor); nullptr keeps the default.
/// The first set-up of the process fixes the library, so every holder must name the same one: a
/// holder whose library another one's set-up already ruled out fails.
class curlGlobal {
 public:
  explicit curlGlobal(const char* tlsBackend = nullptr) : code_(initialise(tlsBackend)) {}
  curlGlobal(const curlGlobal&) = delete;
  curlGlobal& operator=(const curlGlobal&) = delete;
  ~curlGlobal() {
    if (code_ == CURLE_OK) curl_global_cleanup();
  }
  CURLcode code() const { return code_; }

 private:
  static CURLcode initialise(const char* tlsBackend) {
    // A build with a single TLS library answers that it knows no other, and keeps that one.
    if (tlsBackend != nullptr &&
        curl_global_sslset(CURLSSLBACKEND_NONE, tlsBackend, nullptr) == CURLSSLSET_TOO_LATE) {
      return CURLE_FAILED_INIT;
    }
    return curl_global_init(CURL_GLOBAL_DEFAULT);
  }

  CURLcode code_;
};

}  // namespace tovrel
