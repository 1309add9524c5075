#include "upload/http/hop_step.h"

#include <gtest/gtest.h>

#include <string>

#include "upload/http/redirect_policy.h"

namespace tovrel {
namespace {

const proxyVariables noProxies{};

hopRequest firstHop(const std::string& url, const proxyVariables& proxies = noProxies) {
  hopRequest request;
  aimFirstHop(request, url, proxies);
  return request;
}

struct redirectCase {
  const char* name;
  long status;
  std::string from;
  std::string to;
  bool post;               // the next hop still sends the form
  bool withAuthorization;  // and the token
  std::string referer;
};

TEST(uploadHopStep, aRedirectSetsTheNextHop) {
  const redirectCase cases[] = {
      {"301 goes on as GET", 301, "https://up.example/a", "https://up.example/b", false, true,
       "https://up.example/a"},
      {"302 goes on as GET", 302, "https://up.example/a", "https://up.example/b", false, true,
       "https://up.example/a"},
      {"303 goes on as GET", 303, "https://up.example/a", "https://up.example/b", false, true,
       "https://up.example/a"},
      {"307 repeats the POST", 307, "https://up.example/a", "https://up.example/b", true, true,
       "https://up.example/a"},
      {"308 repeats the POST", 308, "https://up.example/a", "https://up.example/b", true, true,
       "https://up.example/a"},
      {"another host drops the token", 307, "https://up.example/a", "https://cdn.other/b", true,
       false, "https://up.example/a"},
      {"another port drops the token", 308, "https://up.example/a", "https://up.example:8443/b",
       true, false, "https://up.example/a"},
      {"a subdomain keeps it", 307, "https://example.org/a", "https://up.example.org/b", true, true,
       "https://example.org/a"},
      {"the referer goes without the password", 307, "https://u:pw@up.example/a#frag",
       "https://up.example/b", true, true, "https://up.example/a"},
      {"no referer down to http", 302, "https://up.example/a", "http://up.example/b", false, false,
       ""},
  };
  for (const redirectCase& c : cases) {
    SCOPED_TRACE(c.name);
    hopRequest request = firstHop(c.from);
    ASSERT_TRUE(stepToRedirect(request, c.status, c.to, noProxies));
    EXPECT_EQ(request.url, c.to);
    EXPECT_EQ(request.post, c.post);
    EXPECT_EQ(request.withAuthorization, c.withAuthorization);
    EXPECT_EQ(request.referer, c.referer);
    EXPECT_EQ(request.redirects, 1);
  }
}

TEST(uploadHopStep, aDroppedTokenAndBodyStayDropped) {
  hopRequest request = firstHop("https://up.example/a");
  ASSERT_TRUE(stepToRedirect(request, 302, "https://cdn.other/b", noProxies));
  ASSERT_TRUE(stepToRedirect(request, 307, "https://cdn.other/c", noProxies));
  EXPECT_FALSE(request.post) << "a 307 after a 302 repeats the GET";
  EXPECT_FALSE(request.withAuthorization) << "on within the other host, the token stays away";
  EXPECT_EQ(request.method(), "GET");
}

TEST(uploadHopStep, theNextHopIsEncodedAndGetsItsOwnProxy) {
  const proxyVariables proxies{"http://secure-proxy.example:3128",
                               "http://plain-proxy.example:3128", ""};
  hopRequest request = firstHop("https://up.example/api/upload", proxies);
  EXPECT_EQ(request.proxy, "http://secure-proxy.example:3128");
  ASSERT_TRUE(stepToRedirect(request, 308, "http://up.example/new place", proxies));
  EXPECT_EQ(request.url, "http://up.example/new%20place");
  EXPECT_EQ(request.proxy, "http://plain-proxy.example:3128");
}

TEST(uploadHopStep, redirectsStopAtTheLimit) {
  hopRequest request = firstHop("https://up.example/0");
  for (int hop = 1; hop <= maxFollowedRedirects; ++hop) {
    ASSERT_TRUE(
        stepToRedirect(request, 302, "https://up.example/" + std::to_string(hop), noProxies));
  }
  const platform::status stopped =
      stepToRedirect(request, 302, "https://up.example/last", noProxies);
  EXPECT_EQ(stopped.error, "GET https://up.example/9: stopped after 10 redirects");
  EXPECT_EQ(request.url, "https://up.example/9") << "the hop is left as it was";
}

TEST(uploadHopStep, aRedirectToAnAddressLibcurlCannotTakeFailsNamingTheHopAndTheAddress) {
  const struct {
    const char* name;
    std::string to;
    std::string reason;
  } cases[] = {
      {"another scheme", "ftp://up.example/b", "only http and https are supported"},
      {"a port out of range", "https://up.example:99999/b",
       "Port number was not a decimal number between 0 and 65535"},
      {"a host name beyond ASCII",
       "https://b\xc3\xbc"
       "cher.example/b",
       "the host name is not ASCII: give an internationalised name in its ASCII form (labels "
       "starting with \"xn--\")"},
      {"a password shown redacted", "ftp://me:secret@up.example/b",
       "only http and https are supported"},
      {"a Location libcurl could not resolve", "up.example/b",
       "the server's Location could not be read as an address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hopRequest request = firstHop("https://up.example/a");
    const platform::status stepped = stepToRedirect(request, 307, c.to, noProxies);
    const std::string shown =
        c.to.find("secret") == std::string::npos ? c.to : std::string("ftp://me@up.example/b");
    EXPECT_EQ(stepped.error, "POST https://up.example/a: redirected to an unusable address \"" +
                                 shown + "\": " + c.reason);
    EXPECT_EQ(request.url, "https://up.example/a") << "the hop is left as it was";
    EXPECT_EQ(request.redirects, 0);
  }
}

TEST(uploadHopStep, aResendCountsAndChoosesItsConnection) {
  hopRequest request = firstHop("https://up.example/a");
  stepToResend(request, true);
  EXPECT_TRUE(request.alone);
  stepToResend(request, false);
  EXPECT_FALSE(request.alone) << "a refused stream goes back among the others";
  stepToResend(request, true);
  EXPECT_EQ(request.closedResends, 2);
  EXPECT_EQ(request.refusedResends, 1);
  ASSERT_TRUE(stepToRedirect(request, 307, "https://up.example/b", noProxies));
  EXPECT_FALSE(request.alone) << "a redirect goes out among the others";
  EXPECT_EQ(request.closedResends, 2) << "the counts are the exchange's";
}

}  // namespace
}  // namespace tovrel
