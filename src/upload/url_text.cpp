#include "upload/url_text.h"

#include "upload/url_parts.h"

namespace tovrel {
namespace {

/// For text libcurl cannot parse: drops everything from the start of the authority (after
/// "://", or the start of the text without one) up to and including the last "@" before the
/// path, so a password cannot slip through.
std::string withoutUserInfo(const std::string& text) {
  std::size_t separator = text.find("://");
  std::size_t start = separator == std::string::npos ? 0 : separator + 3;
  std::size_t end = text.find('/', start);
  std::size_t at = text.rfind('@', end == std::string::npos ? std::string::npos : end);
  if (at == std::string::npos || at < start) return text;
  return text.substr(0, start) + text.substr(at + 1);
}

}  // namespace

std::string redactedUrl(const std::string& url) {
  curlUrl parsed = parsedUrl(url);
  if (!parsed) return withoutUserInfo(url);
  if (!urlPart(parsed.get(), CURLUPART_PASSWORD)) return url;
  curl_url_set(parsed.get(), CURLUPART_PASSWORD, nullptr, 0);
  // An empty user name alone would still be written as a bare "@".
  if (urlPart(parsed.get(), CURLUPART_USER).value_or("").empty()) {
    curl_url_set(parsed.get(), CURLUPART_USER, nullptr, 0);
  }
  std::optional<std::string> text = urlPart(parsed.get(), CURLUPART_URL);
  return text ? *text : withoutUserInfo(url);
}

}  // namespace tovrel
