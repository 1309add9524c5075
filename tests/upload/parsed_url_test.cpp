// The helpers of parsed_url.h: the scheme, host and port of a parsed address, and the schemes a
// proxy may have.

#include "upload/net/parsed_url.h"

#include <gtest/gtest.h>

#include <string>

namespace tovrel {
namespace {

TEST(uploadParsedUrl, schemeHostAndPort) {
  const curlUrl url = parsedUrl("HTTPS://User:pw@Img.Example.:8443/up");
  ASSERT_TRUE(url);
  EXPECT_EQ(urlScheme(url.get()), "https");
  EXPECT_EQ(comparableHost(url.get()), "img.example");
  EXPECT_EQ(effectivePort(url.get()), 8443);

  const curlUrl v6 = parsedUrl("http://[::1]/");
  ASSERT_TRUE(v6);
  EXPECT_EQ(comparableHost(v6.get()), "::1");
  EXPECT_EQ(effectivePort(v6.get()), 80) << "the scheme's port when none is written";

  EXPECT_FALSE(parsedUrl("img.example/up")) << "no scheme";
  EXPECT_FALSE(parsedUrl("socks5h://proxy:1080")) << "a proxy scheme only with its flag";
  const curlUrl socks = parsedUrl("socks5h://proxy:1080", CURLU_NON_SUPPORT_SCHEME);
  ASSERT_TRUE(socks);
  EXPECT_EQ(urlScheme(socks.get()), "socks5h");
}

TEST(uploadParsedUrl, httpsAddresses) {
  EXPECT_TRUE(isHttpsUrl("https://img.example/"));
  EXPECT_TRUE(isHttpsUrl("HTTPS://img.example/"));
  EXPECT_FALSE(isHttpsUrl("http://img.example/"));
  EXPECT_FALSE(isHttpsUrl("https://bad host/"));
}

TEST(uploadParsedUrl, proxySchemes) {
  for (const char* scheme : {"http", "https", "socks4", "socks4a", "socks5", "socks5h"}) {
    EXPECT_TRUE(isProxyScheme(scheme)) << scheme;
  }
  for (const char* scheme : {"", "ftp", "socks", "socks6", "HTTP", "file"}) {
    EXPECT_FALSE(isProxyScheme(scheme)) << scheme;
  }
}

}  // namespace
}  // namespace tovrel
