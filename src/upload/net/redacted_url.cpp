#include "upload/net/redacted_url.h"

#include "upload/net/parsed_url.h"

namespace tovrel {
namespace {

/// For text libcurl cannot parse: drops everything from the start of the authority (after
/// "://", or the start of the text without one) up to and including the last "@" before the
/// path, so a password cannot slip through. A password may itself hold a "/", "?" or "#" that
/// seems to end the authority early; when what comes before it holds a ":" (as "user:pa"
/// would), the last "@" of the whole text ends the user information instead.
std::string withoutUserInfo(const std::string& text) {
  std::size_t separator = text.find("://");
  std::size_t start = separator == std::string::npos ? 0 : separator + 3;
  std::size_t end = text.find_first_of("/?#", start);
  std::size_t at = text.rfind('@', end == std::string::npos ? std::string::npos : end);
  if (at == std::string::npos || at < start) {
    const bool mayBeCutPassword =
        end != std::string::npos && text.find(':', start) < end && text[start] != '[';
    if (!mayBeCutPassword) return text;
    at = text.rfind('@');
    if (at == std::string::npos || at < end) return text;
  }
  return text.substr(0, start) + text.substr(at + 1);
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  for (std::size_t found = text.find(from); found != std::string::npos;
       found = text.find(from, found + to.size())) {
    text.replace(found, from.size(), to);
  }
}

/// Replaces every occurrence of `secret` in `text`, including any that a replacement forms
/// anew with its neighbours; whether there was any.
bool hide(std::string& text, const std::string& secret) {
  if (secret.empty() || text.find(secret) == std::string::npos) return false;
  // A mask holding a character of the secret could complete it; such a secret is cut out
  // instead, which shortens the text each round.
  const std::string mask = secret.find('*') == std::string::npos ? "***" : "";
  while (text.find(secret) != std::string::npos) replaceAll(text, secret, mask);
  return true;
}

}  // namespace

std::string redactedUrl(const std::string& url) {
  curlUrl parsed = parsedUrl(url, CURLU_NON_SUPPORT_SCHEME);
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

std::string withoutPasswords(std::string text, const std::vector<std::string>& urls) {
  for (const std::string& url : urls) {
    if (url.empty()) continue;
    replaceAll(text, url, redactedUrl(url));
    const curlUrl parsed = parsedUrl(url, CURLU_NON_SUPPORT_SCHEME);
    if (!parsed) continue;
    const std::string raw = urlPart(parsed.get(), CURLUPART_PASSWORD).value_or("");
    const std::string decoded =
        urlPart(parsed.get(), CURLUPART_PASSWORD, CURLU_URLDECODE).value_or("");
    // Hiding one form may form the other anew (cutting the "*" of "%2*a" out leaves "%2a"), so
    // both are hidden until neither is left. That ends: a raw form that differs holds a "%"
    // escape, so its mask never lengthens the text and leaves fewer other characters, and a
    // form holding "*" is cut out, which shortens it.
    while (hide(text, raw) | hide(text, decoded)) {
    }
  }
  return text;
}

}  // namespace tovrel
