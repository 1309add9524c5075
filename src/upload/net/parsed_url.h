#pragma once
// Addresses parsed by libcurl's URL parser, held in an owning handle, and the host comparisons
// the network policies share.

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>

#include "base/ascii.h"
#include "base/number_text.h"

namespace tovrel {

struct curlUrlDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using curlUrl = std::unique_ptr<CURLU, curlUrlDeleter>;

/// `text` parsed as an absolute address with a scheme; null when it does not parse. `flags` are
/// libcurl's parser flags (CURLU_NON_SUPPORT_SCHEME for a proxy's socks schemes).
inline curlUrl parsedUrl(const std::string& text, unsigned int flags = 0) {
  curlUrl url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), flags) != CURLUE_OK) {
    return nullptr;
  }
  return url;
}

/// One part of `url`; nothing when the address lacks it.
inline std::optional<std::string> urlPart(CURLU* url, CURLUPart part, unsigned int flags = 0) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, flags) != CURLUE_OK || value == nullptr) {
    return std::nullopt;
  }
  std::string text(value);
  curl_free(value);
  return text;
}

/// The scheme of `url` in lower case ("https"); "" when it has none.
inline std::string urlScheme(CURLU* url) {
  return lowerAscii(urlPart(url, CURLUPART_SCHEME).value_or(""));
}

/// The address a redirect's Location `location` names, taken relative to `base`, read as
/// libcurl reads the Location it follows: blanks and bytes beyond ASCII percent-encoded; nothing
/// when it does not parse.
inline std::optional<std::string> resolvedUrl(const std::string& base,
                                              const std::string& location) {
  curlUrl url = parsedUrl(base);
  if (!url || curl_url_set(url.get(), CURLUPART_URL, location.c_str(),
                           CURLU_URLENCODE | CURLU_ALLOW_SPACE) != CURLUE_OK) {
    return std::nullopt;
  }
  return urlPart(url.get(), CURLUPART_URL);
}

/// Whether `url` parses and names the https scheme.
inline bool isHttpsUrl(const std::string& url) {
  const curlUrl parsed = parsedUrl(url);
  return parsed && urlScheme(parsed.get()) == "https";
}

/// The schemes of the proxies the HTTP client can go through.
inline bool isProxyScheme(const std::string& scheme) {
  for (const char* known : {"http", "https", "socks4", "socks4a", "socks5", "socks5h"}) {
    if (scheme == known) return true;
  }
  return false;
}

/// The host of `url` in lower case, without the brackets of an IPv6 address or a final dot.
inline std::string comparableHost(CURLU* url) {
  std::string host = lowerAscii(urlPart(url, CURLUPART_HOST).value_or(""));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (!host.empty() && host.back() == '.') host.pop_back();
  return host;
}

/// The port of `url`, the scheme's default when none is written; 0 when unknown.
inline long effectivePort(CURLU* url) {
  const std::string port = urlPart(url, CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("0");
  return static_cast<long>(decimalNumber(port, 65535).value_or(0));
}

/// Whether `host` is `domain` or a name below it ("a.b.example" under "b.example"); both in
/// lower case. A plain suffix ("badexample" of "example") is not a subdomain.
inline bool isSameOrSubdomain(const std::string& host, const std::string& domain) {
  if (domain.empty()) return false;
  if (host == domain) return true;
  return host.size() > domain.size() && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

}  // namespace tovrel
