#include "upload/net/proxy_choice.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "base/hex.h"
#include "base/number_text.h"
#include "upload/net/parsed_url.h"

namespace tovrel {
namespace {

/// An IPv4 or IPv6 address; IPv4 uses the first four bytes.
struct ipAddress {
  bool isV6 = false;
  std::array<std::uint8_t, 16> bytes{};
};

/// The blanks around the entries of NO_PROXY and around a variable's value.
constexpr std::string_view blanks = " \t";

/// A decimal number of at most `maxDigits` digits, up to `limit`.
std::optional<unsigned> decimal(std::string_view text, std::size_t maxDigits, unsigned limit) {
  if (text.size() > maxDigits) return std::nullopt;
  const std::optional<std::uint64_t> value = decimalNumber(text, limit);
  if (!value) return std::nullopt;
  return static_cast<unsigned>(*value);
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    std::size_t end = text.find(separator);
    parts.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return parts;
    text.remove_prefix(end + 1);
  }
}

/// Dotted-quad IPv4 text ("10.0.0.1"), each part 0 to 255.
std::optional<std::array<std::uint8_t, 4>> parseIpv4(std::string_view text) {
  std::vector<std::string_view> parts = split(text, '.');
  if (parts.size() != 4) return std::nullopt;
  std::array<std::uint8_t, 4> bytes{};
  for (std::size_t i = 0; i < 4; ++i) {
    std::optional<unsigned> part = decimal(parts[i], 3, 255);
    if (!part) return std::nullopt;
    bytes[i] = static_cast<std::uint8_t>(*part);
  }
  return bytes;
}

std::optional<unsigned> hexGroup(std::string_view text) {
  if (text.empty() || text.size() > 4) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    const int digit = hexDigitValue(c);
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  return value;
}

/// Groups of IPv6 text on one side of "::", as 16-bit values; an IPv4 tail counts as two.
std::optional<std::vector<unsigned>> ipv6Groups(std::string_view text, bool mayEndInIpv4) {
  std::vector<unsigned> groups;
  if (text.empty()) return groups;
  std::vector<std::string_view> parts = split(text, ':');
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (mayEndInIpv4 && i + 1 == parts.size() && parts[i].find('.') != std::string_view::npos) {
      std::optional<std::array<std::uint8_t, 4>> v4 = parseIpv4(parts[i]);
      if (!v4) return std::nullopt;
      groups.push_back(unsigned{(*v4)[0]} << 8 | (*v4)[1]);
      groups.push_back(unsigned{(*v4)[2]} << 8 | (*v4)[3]);
      continue;
    }
    std::optional<unsigned> group = hexGroup(parts[i]);
    if (!group) return std::nullopt;
    groups.push_back(*group);
  }
  return groups;
}

std::optional<std::array<std::uint8_t, 16>> parseIpv6(std::string_view text) {
  std::size_t gap = text.find("::");
  std::optional<std::vector<unsigned>> head;
  std::optional<std::vector<unsigned>> tail;
  if (gap == std::string_view::npos) {
    head = ipv6Groups(text, true);
    tail = std::vector<unsigned>{};
    if (!head || head->size() != 8) return std::nullopt;
  } else {
    head = ipv6Groups(text.substr(0, gap), false);
    tail = ipv6Groups(text.substr(gap + 2), true);
    if (!head || !tail || head->size() + tail->size() > 7) return std::nullopt;
  }
  std::vector<unsigned> groups = *head;
  groups.resize(8 - tail->size(), 0);
  groups.insert(groups.end(), tail->begin(), tail->end());
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < 8; ++i) {
    bytes[2 * i] = static_cast<std::uint8_t>(groups[i] >> 8);
    bytes[2 * i + 1] = static_cast<std::uint8_t>(groups[i] & 0xff);
  }
  return bytes;
}

std::optional<ipAddress> parseIp(std::string_view text) {
  if (std::optional<std::array<std::uint8_t, 4>> v4 = parseIpv4(text)) {
    ipAddress address;
    std::copy(v4->begin(), v4->end(), address.bytes.begin());
    return address;
  }
  if (text.find(':') == std::string_view::npos) return std::nullopt;
  if (std::optional<std::array<std::uint8_t, 16>> v6 = parseIpv6(text)) {
    return ipAddress{true, *v6};
  }
  return std::nullopt;
}

/// Whether the first `bits` bits of both addresses agree.
bool samePrefix(const ipAddress& a, const ipAddress& b, unsigned bits) {
  for (unsigned i = 0; i < bits; ++i) {
    unsigned mask = 0x80u >> (i % 8);
    if ((a.bytes[i / 8] & mask) != (b.bytes[i / 8] & mask)) return false;
  }
  return true;
}

bool isLoopback(const std::string& host) {
  if (host == "localhost" || host.ends_with(".localhost")) return true;
  std::optional<ipAddress> address = parseIp(host);
  if (!address) return false;
  if (!address->isV6) return address->bytes[0] == 127;
  static const ipAddress loopbackV6 = *parseIp("::1");
  static const ipAddress mappedV4Loopback = *parseIp("::ffff:127.0.0.0");
  return samePrefix(*address, loopbackV6, 128) || samePrefix(*address, mappedV4Loopback, 104);
}

/// One entry of NO_PROXY, taken apart: a host name, domain or address, an optional prefix
/// length for a range and an optional port.
struct noProxyEntry {
  std::string host;
  std::optional<unsigned> prefixBits;
  std::optional<long> port;
};

/// Reads "name", ".name", "name:port", "1.2.3.4", "10.0.0.0/8", "::1", "fd00::/8", "[::1]:443";
/// nothing for an entry that has none of these forms.
std::optional<noProxyEntry> parseEntry(std::string_view text) {
  noProxyEntry entry;
  std::string_view host = text;
  std::optional<std::string_view> port;
  if (host.starts_with('[')) {
    std::size_t close = host.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view rest = host.substr(close + 1);
    host = host.substr(1, close - 1);
    if (rest.starts_with(':')) {
      port = rest.substr(1);
    } else if (rest.starts_with('/')) {
      entry.prefixBits = decimal(rest.substr(1), 3, 128);
      if (!entry.prefixBits) return std::nullopt;
    } else if (!rest.empty()) {
      return std::nullopt;
    }
  } else if (std::count(host.begin(), host.end(), ':') == 1) {
    // Exactly one colon is a port; more than one is an IPv6 address without brackets.
    std::size_t colon = host.find(':');
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (port) {
    std::optional<unsigned> number = decimal(*port, 5, 65535);
    if (!number) return std::nullopt;
    entry.port = static_cast<long>(*number);  // at most 65535, so it fits a 32-bit long
  }
  if (std::size_t slash = host.find('/'); slash != std::string_view::npos) {
    entry.prefixBits = decimal(host.substr(slash + 1), 3, 128);
    host = host.substr(0, slash);
    if (!entry.prefixBits) return std::nullopt;
  }
  // "*.example.com" and ".example.com" are written for the domain and everything under it.
  if (host.starts_with("*.")) host.remove_prefix(1);
  if (host.starts_with('.')) host.remove_prefix(1);
  if (host.ends_with('.')) host.remove_suffix(1);
  if (host.empty()) return std::nullopt;
  entry.host = lowerAscii(std::string(host));
  return entry;
}

bool entryMatches(const noProxyEntry& entry, const std::string& host, long port) {
  if (entry.port && *entry.port != port) return false;
  std::optional<ipAddress> entryAddress = parseIp(entry.host);
  if (!entryAddress) {
    // A name matches itself and its subdomains; a leading dot means the same, so ".example.com"
    // also covers example.com itself, as most clients read it.
    return !entry.prefixBits && isSameOrSubdomain(host, entry.host);
  }
  std::optional<ipAddress> hostAddress = parseIp(host);
  if (!hostAddress || hostAddress->isV6 != entryAddress->isV6) return false;
  unsigned width = entryAddress->isV6 ? 128u : 32u;
  unsigned bits = entry.prefixBits.value_or(width);
  return bits <= width && samePrefix(*hostAddress, *entryAddress, bits);
}

bool isExcluded(const std::string& noProxy, const std::string& host, long port) {
  for (std::string_view item : split(noProxy, ',')) {
    item = trimmed(item, blanks);
    if (item == "*") return true;
    std::optional<noProxyEntry> entry = parseEntry(item);
    if (entry && entryMatches(*entry, host, port)) return true;
  }
  return false;
}

/// The value of the upper-case variable, else of the lower-case one; "" when both are unset or
/// empty. Upper case wins when both are set, for every variable alike.
std::string variable(const platform::environmentLookup& lookup, const std::string& upper,
                     const std::string& lower) {
  for (const std::string& name : {upper, lower}) {
    std::string value(trimmed(lookup(name).value_or(""), blanks));
    if (!value.empty()) return value;
  }
  return "";
}

/// `proxy` parsed; libcurl knows the socks schemes only as proxy schemes.
curlUrl parsedProxy(const std::string& proxy) { return parsedUrl(proxy, CURLU_NON_SUPPORT_SCHEME); }

/// `proxy` with the port of its scheme written out when it names none: libcurl would otherwise
/// dial 1080, the socks port, for http and https proxies too.
std::string withSchemePort(const std::string& proxy) {
  const curlUrl parsed = parsedProxy(proxy);
  if (!parsed || urlPart(parsed.get(), CURLUPART_PORT)) return proxy;
  const std::string scheme = urlScheme(parsed.get());
  const std::string port = scheme == "http" ? "80" : scheme == "https" ? "443" : "";
  if (port.empty()) return proxy;
  // An address that parses has no "/", "?" or "#" before its path, so the first ends the host.
  const std::size_t hostStart = proxy.find("://") + 3;
  const std::size_t hostEnd = std::min(proxy.find_first_of("/?#", hostStart), proxy.size());
  const char* const colon = proxy[hostEnd - 1] != ':' ? ":" : "";
  return proxy.substr(0, hostEnd) + colon + port + proxy.substr(hostEnd);
}

}  // namespace

proxyVariables proxyVariablesFrom(const platform::environmentLookup& lookup) {
  return proxyVariables{variable(lookup, "HTTPS_PROXY", "https_proxy"),
                        variable(lookup, "HTTP_PROXY", "http_proxy"),
                        variable(lookup, "NO_PROXY", "no_proxy")};
}

std::string chooseProxy(const std::string& url, const proxyVariables& variables) {
  curlUrl parsed = parsedUrl(url);
  if (!parsed) return "";
  std::string scheme = urlScheme(parsed.get());
  std::string host = comparableHost(parsed.get());
  if (isLoopback(host)) return "";

  std::string proxy;
  if (scheme == "https") {
    proxy = variables.https.empty() ? variables.http : variables.https;
  } else if (scheme == "http") {
    proxy = variables.http;
  }
  if (proxy.empty()) return "";
  if (isExcluded(lowerAscii(variables.noProxy), host, effectivePort(parsed.get()))) {
    return "";
  }
  if (proxy.find("://") == std::string::npos) proxy = "http://" + proxy;
  return withSchemePort(proxy);
}

platform::status checkProxy(const std::string& proxy) {
  const curlUrl url(curl_url());
  if (!url) return {"out of memory"};
  const CURLUcode parsed =
      curl_url_set(url.get(), CURLUPART_URL, proxy.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (parsed != CURLUE_OK) return {curl_url_strerror(parsed)};
  const std::string scheme = urlScheme(url.get());
  if (!isProxyScheme(scheme)) {
    return {"only http, https and socks proxies are supported"};
  }
  if (scheme == "https" &&
      (curl_version_info(CURLVERSION_NOW)->features & CURL_VERSION_HTTPS_PROXY) == 0) {
    return {"this build cannot reach a proxy over https"};
  }
  return {};
}

}  // namespace tovrel
