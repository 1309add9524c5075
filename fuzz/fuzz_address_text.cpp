// Addresses as the upload sends and shows them: encoding the request target is idempotent and
// leaves only bytes a request target may hold; no password survives in a diagnostic.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "upload/http/request_target.h"
#include "upload/net/parsed_url.h"
#include "upload/net/redacted_url.h"

namespace {

bool isSendable(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~!$&'()*+,;=:@/?%#").find(c) != std::string_view::npos;
}

void checkEncoding(const std::string& url) {
  const std::string encoded = tovrel::withEncodedTarget(url);
  if (tovrel::withEncodedTarget(encoded) != encoded) __builtin_trap();
  const std::size_t separator = url.find("://");
  if (separator == std::string::npos) return;
  const std::size_t target = url.find_first_of("/?#", separator + 3);
  if (target == std::string::npos) return;
  if (encoded.compare(0, target, url, 0, target) != 0) __builtin_trap();
  for (std::size_t i = target; i < encoded.size(); ++i) {
    if (!isSendable(encoded[i])) __builtin_trap();
  }
}

void checkRedaction(const std::string& url, const std::string& reason) {
  const tovrel::curlUrl parsed = tovrel::parsedUrl(url, CURLU_NON_SUPPORT_SCHEME);
  if (!parsed) return;
  const std::string shown = tovrel::redactedUrl(url);
  const tovrel::curlUrl reparsed = tovrel::parsedUrl(shown, CURLU_NON_SUPPORT_SCHEME);
  if (reparsed && tovrel::urlPart(reparsed.get(), CURLUPART_PASSWORD)) __builtin_trap();
  const std::string scrubbed = tovrel::withoutPasswords(reason, {url});
  for (const unsigned flags : {0u, unsigned{CURLU_URLDECODE}}) {
    const std::string password =
        tovrel::urlPart(parsed.get(), CURLUPART_PASSWORD, flags).value_or("");
    if (!password.empty() && scrubbed.find(password) != std::string::npos) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The input is an address, then after the first newline the reason text to scrub.
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  const std::string url = input.substr(0, newline);
  const std::string reason = newline == std::string::npos ? url : input.substr(newline + 1);
  checkEncoding(url);
  checkRedaction(url, reason);
  return 0;
}
