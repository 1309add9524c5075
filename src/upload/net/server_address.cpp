#include "upload/net/server_address.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "upload/net/parsed_url.h"

namespace tovrel {

platform::status checkServerAddress(const std::string& url) {
  if (url.find("://") == std::string::npos) return {"it has no scheme (http:// or https://)"};
  const curlUrl handle(curl_url());
  if (!handle) return {"out of memory"};
  const CURLUcode parsed = curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0);
  if (parsed != CURLUE_OK) return {curl_url_strerror(parsed)};
  const std::string scheme = urlScheme(handle.get());
  if (scheme.empty()) return {"no scheme"};
  if (scheme != "http" && scheme != "https") return {"only http and https are supported"};
  // libcurl would send such a name raw through a proxy, or convert it by the locale where it
  // can at all; refused the same way everywhere instead.
  const std::optional<std::string> host = urlPart(handle.get(), CURLUPART_HOST);
  if (!host) return {"no host"};
  const std::string_view hostName(*host);
  if (std::any_of(hostName.begin(), hostName.end(),
                  [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    return {
        "the host name is not ASCII: give an internationalised name in its ASCII form "
        "(labels starting with \"xn--\")"};
  }
  return {};
}

}  // namespace tovrel
