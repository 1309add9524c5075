#pragma once
// What libcurl knows about a hop's transfer, read from its handle in one place into plain
// records, so that what is decided from it can be decided (and tested) without libcurl.

#include <curl/curl.h>

#include <cstdint>
#include <optional>
#include <string>

namespace tovrel {

/// Where the sending of a hop stands while its transfer runs, as the callbacks see it.
struct sendingFacts {
  bool post = false;             // the hop sends the form
  std::uint64_t bodyLength = 0;  // the form's length
  long status = 0;  // the final reply's status so far; 0 before any, or while a proxy answers
                    // CONNECT, which has a head of its own but no status of the hop's
  std::uint64_t sent = 0;  // body bytes sent so far
};

/// Whether libcurl would still send body bytes of the hop. While a proxy answers CONNECT there
/// is no status of the hop's own yet, and no body on its way.
bool isStillSending(const sendingFacts& facts);

/// What libcurl tells about a hop's transfer once it has finished.
struct endFacts {
  CURLcode code = CURLE_OK;                // how libcurl finished it
  std::string curlText;                    // libcurl's error text, "" when it left none
  long status = 0;                         // the final reply's status, 0 before any
  bool http2 = false;                      // the reply came over HTTP/2
  std::uint64_t sent = 0;                  // body bytes sent
  long tunnelStatus = 0;                   // the proxy's answer to CONNECT, 0 when there was none
  long osError = 0;                        // the system's error of a failed connection, 0 when none
  std::optional<std::string> redirectUrl;  // where libcurl resolved a redirect to, if it did
};

/// Reads where the sending of the hop on `easy` stands.
sendingFacts readSending(CURL* easy, bool post, std::uint64_t bodyLength);

/// Reads the end of the transfer on `easy`, which libcurl finished with `code`, leaving
/// `curlError` as its error text.
endFacts readEnd(CURL* easy, CURLcode code, const char* curlError);

/// Whether the attempts of the transfer on `easy` so far have written anything of the request.
bool requestWritten(CURL* easy);

}  // namespace tovrel
