// chooseProxy: which proxy variable applies to an address, and what NO_PROXY and loopback exempt.

#include "upload/net/proxy_choice.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>

#include "test_support.h"

namespace tovrel {
namespace {

using testing::caseName;
using testing::lookupIn;

using variables = std::map<std::string, std::string>;

struct proxyCase {
  std::string name;
  std::string url;
  variables environment;
  std::string proxy;  // "" for a direct connection
};

// Failures name the case instead of dumping its bytes.
void PrintTo(const proxyCase& c, std::ostream* out) { *out << c.name; }

class uploadProxyChoice : public ::testing::TestWithParam<proxyCase> {};

TEST_P(uploadProxyChoice, chooses) {
  const proxyCase& c = GetParam();
  EXPECT_EQ(chooseProxy(c.url, proxyVariablesFrom(lookupIn(c.environment))), c.proxy) << c.url;
}

const std::string httpProxy = "http://hp:3128";
const std::string httpsProxy = "http://sp:3129";

INSTANTIATE_TEST_SUITE_P(
    variables, uploadProxyChoice,
    ::testing::Values(
        proxyCase{"noVariables", "http://api.example/up", {}, ""},
        proxyCase{
            "httpUsesHttpProxy", "http://api.example/up", {{"HTTP_PROXY", httpProxy}}, httpProxy},
        proxyCase{
            "httpIgnoresHttpsProxy", "http://api.example/up", {{"HTTPS_PROXY", httpsProxy}}, ""},
        proxyCase{"httpsUsesHttpsProxy",
                  "https://api.example/up",
                  {{"HTTPS_PROXY", httpsProxy}, {"HTTP_PROXY", httpProxy}},
                  httpsProxy},
        proxyCase{"httpsFallsBackToHttpProxy",
                  "https://api.example/up",
                  {{"HTTP_PROXY", httpProxy}},
                  httpProxy},
        proxyCase{"httpsEmptyFallsBack",
                  "https://api.example/up",
                  {{"HTTPS_PROXY", ""}, {"https_proxy", ""}, {"HTTP_PROXY", httpProxy}},
                  httpProxy},
        proxyCase{"lowerCaseHttp", "http://api.example/up", {{"http_proxy", httpProxy}}, httpProxy},
        proxyCase{
            "lowerCaseHttps", "https://api.example/up", {{"https_proxy", httpsProxy}}, httpsProxy},
        proxyCase{"upperWinsOverLower",
                  "http://api.example/up",
                  {{"HTTP_PROXY", httpProxy}, {"http_proxy", "http://lower:1"}},
                  httpProxy},
        proxyCase{"emptyUpperLeavesLower",
                  "http://api.example/up",
                  {{"HTTP_PROXY", ""}, {"http_proxy", "http://lower:1"}},
                  "http://lower:1"},
        proxyCase{"lowerHttpsBeforeUpperHttp",
                  "https://api.example/up",
                  {{"https_proxy", httpsProxy}, {"HTTP_PROXY", httpProxy}},
                  httpsProxy},
        proxyCase{"upperSchemeInAddress",
                  "HTTPS://API.EXAMPLE/up",
                  {{"HTTPS_PROXY", httpsProxy}},
                  httpsProxy},
        proxyCase{"otherSchemeDirect", "ftp://api.example/up", {{"HTTP_PROXY", httpProxy}}, ""},
        proxyCase{"unparsableAddressDirect", "http://exa mple/", {{"HTTP_PROXY", httpProxy}}, ""}),
    caseName);

INSTANTIATE_TEST_SUITE_P(proxyValues, uploadProxyChoice,
                         ::testing::Values(proxyCase{"noSchemeGetsHttp",
                                                     "http://api.example/",
                                                     {{"HTTP_PROXY", "hp:3128"}},
                                                     "http://hp:3128"},
                                           proxyCase{"noSchemeWithUser",
                                                     "http://api.example/",
                                                     {{"HTTP_PROXY", "u:pw@hp:3128"}},
                                                     "http://u:pw@hp:3128"},
                                           proxyCase{"httpsProxyKeepsScheme",
                                                     "https://api.example/",
                                                     {{"HTTPS_PROXY", "https://sp:443"}},
                                                     "https://sp:443"},
                                           proxyCase{"socksKeepsScheme",
                                                     "http://api.example/",
                                                     {{"HTTP_PROXY", "socks5h://sp:1080"}},
                                                     "socks5h://sp:1080"},
                                           proxyCase{"blanksTrimmed",
                                                     "http://api.example/",
                                                     {{"HTTP_PROXY", "  hp:3128 "}},
                                                     "http://hp:3128"},
                                           proxyCase{
                                               "onlyBlanksIsUnset",
                                               "https://api.example/",
                                               {{"HTTPS_PROXY", "  "}, {"HTTP_PROXY", httpProxy}},
                                               httpProxy}),
                         caseName);

INSTANTIATE_TEST_SUITE_P(
    loopback, uploadProxyChoice,
    ::testing::Values(
        proxyCase{"localhost", "http://localhost:8080/", {{"HTTP_PROXY", httpProxy}}, ""},
        proxyCase{"localhostUpperCase", "http://LocalHost/", {{"HTTP_PROXY", httpProxy}}, ""},
        proxyCase{"localhostFinalDot", "http://localhost./", {{"HTTP_PROXY", httpProxy}}, ""},
        proxyCase{"underLocalhost", "https://api.localhost/", {{"HTTPS_PROXY", httpsProxy}}, ""},
        proxyCase{"localhostAsSuffixOnly",
                  "http://notlocalhost/",
                  {{"HTTP_PROXY", httpProxy}},
                  httpProxy},
        proxyCase{"ipv4Loopback", "http://127.0.0.1:9/", {{"HTTP_PROXY", httpProxy}}, ""},
        proxyCase{"ipv4LoopbackRange", "http://127.200.3.4/", {{"HTTP_PROXY", httpProxy}}, ""},
        proxyCase{"shortIpv4Loopback", "http://127.1/", {{"HTTP_PROXY", httpProxy}}, ""},
        proxyCase{"numericIpv4Loopback", "http://2130706433/", {{"HTTP_PROXY", httpProxy}}, ""},
        proxyCase{"ipv6Loopback", "http://[::1]:8080/", {{"HTTP_PROXY", httpProxy}}, ""},
        proxyCase{"ipv6LoopbackLong", "http://[0:0:0:0:0:0:0:1]/", {{"HTTP_PROXY", httpProxy}}, ""},
        proxyCase{
            "ipv4MappedLoopback", "http://[::ffff:127.0.0.1]/", {{"HTTP_PROXY", httpProxy}}, ""},
        proxyCase{
            "otherAddressProxied", "http://128.0.0.1/", {{"HTTP_PROXY", httpProxy}}, httpProxy},
        proxyCase{"otherIpv6Proxied", "http://[::2]/", {{"HTTP_PROXY", httpProxy}}, httpProxy},
        proxyCase{"loopbackLookingNameProxied",
                  "http://127.0.0.1.example/",
                  {{"HTTP_PROXY", httpProxy}},
                  httpProxy}),
    caseName);

variables proxiedExcept(const std::string& noProxy) {
  return {{"HTTP_PROXY", httpProxy}, {"HTTPS_PROXY", httpsProxy}, {"NO_PROXY", noProxy}};
}

INSTANTIATE_TEST_SUITE_P(
    noProxy, uploadProxyChoice,
    ::testing::Values(
        proxyCase{"star", "http://api.example/", proxiedExcept("*"), ""},
        proxyCase{"starInList", "http://api.example/", proxiedExcept("other.example, *"), ""},
        proxyCase{"starPrefixIsNotEverything", "http://api.example/", proxiedExcept("*x"),
                  httpProxy},
        proxyCase{"exactHost", "http://api.example/", proxiedExcept("api.example"), ""},
        proxyCase{"caseInsensitive", "http://API.Example/", proxiedExcept("api.EXAMPLE"), ""},
        proxyCase{"subdomain", "http://a.b.example/", proxiedExcept("b.example"), ""},
        proxyCase{"suffixNotSubdomain", "http://badexample/", proxiedExcept("example"), httpProxy},
        proxyCase{"leadingDotSubdomain", "http://a.example/", proxiedExcept(".example"), ""},
        proxyCase{"leadingDotDomainItself", "http://example/", proxiedExcept(".example"), ""},
        proxyCase{"starDotDomain", "http://a.example/", proxiedExcept("*.example"), ""},
        proxyCase{"parentNotMatchedBySubdomain", "http://example/", proxiedExcept("a.example"),
                  httpProxy},
        proxyCase{"entriesTrimmed", "http://api.example/",
                  proxiedExcept(" other.example ,\tapi.example "), ""},
        proxyCase{"emptyEntriesIgnored", "http://api.example/", proxiedExcept(",,"), httpProxy},
        proxyCase{"unrelatedList", "http://api.example/", proxiedExcept("other.example,10.0.0.0/8"),
                  httpProxy},
        proxyCase{"lowerCaseVariable",
                  "http://api.example/",
                  {{"HTTP_PROXY", httpProxy}, {"no_proxy", "api.example"}},
                  ""},
        proxyCase{"upperNoProxyWins",
                  "http://api.example/",
                  {{"HTTP_PROXY", httpProxy}, {"NO_PROXY", "other"}, {"no_proxy", "api.example"}},
                  httpProxy},
        proxyCase{"appliesToHttps", "https://api.example/", proxiedExcept("api.example"), ""},
        proxyCase{"finalDotInHost", "http://api.example./", proxiedExcept("api.example"), ""}),
    caseName);

INSTANTIATE_TEST_SUITE_P(
    noProxyPorts, uploadProxyChoice,
    ::testing::Values(
        proxyCase{"portMatches", "http://api.example:8080/", proxiedExcept("api.example:8080"), ""},
        proxyCase{"portDiffers", "http://api.example:8081/", proxiedExcept("api.example:8080"),
                  httpProxy},
        proxyCase{"defaultHttpPort", "http://api.example/", proxiedExcept("api.example:80"), ""},
        proxyCase{"defaultHttpsPort", "https://api.example/", proxiedExcept("api.example:443"), ""},
        proxyCase{"defaultPortDiffers", "https://api.example/", proxiedExcept("api.example:80"),
                  httpsProxy},
        proxyCase{"domainWithPort", "http://a.example:81/", proxiedExcept(".example:81"), ""},
        proxyCase{"addressWithPort", "http://10.1.2.3:81/", proxiedExcept("10.1.2.3:81"), ""},
        proxyCase{"bracketedIpv6WithPort", "http://[fd00::5]:81/", proxiedExcept("[fd00::5]:81"),
                  ""},
        proxyCase{"bracketedIpv6OtherPort", "http://[fd00::5]:82/", proxiedExcept("[fd00::5]:81"),
                  httpProxy},
        proxyCase{"badPortIgnored", "http://api.example/", proxiedExcept("api.example:http"),
                  httpProxy}),
    caseName);

INSTANTIATE_TEST_SUITE_P(
    noProxyAddresses, uploadProxyChoice,
    ::testing::Values(
        proxyCase{"ipv4Exact", "http://10.1.2.3/", proxiedExcept("10.1.2.3"), ""},
        proxyCase{"ipv4Other", "http://10.1.2.4/", proxiedExcept("10.1.2.3"), httpProxy},
        proxyCase{"ipv4NotDomainSuffix", "http://1.10.1.2.3/", proxiedExcept("10.1.2.3"),
                  httpProxy},
        proxyCase{"cidrV4Inside", "http://10.200.0.1/", proxiedExcept("10.0.0.0/8"), ""},
        proxyCase{"cidrV4Outside", "http://11.0.0.1/", proxiedExcept("10.0.0.0/8"), httpProxy},
        proxyCase{"cidrV4OddPrefix", "http://192.168.1.130/", proxiedExcept("192.168.1.128/25"),
                  ""},
        proxyCase{"cidrV4OddPrefixOutside", "http://192.168.1.127/",
                  proxiedExcept("192.168.1.128/25"), httpProxy},
        proxyCase{"cidrV4Zero", "http://8.8.8.8/", proxiedExcept("0.0.0.0/0"), ""},
        proxyCase{"cidrNeedsAddressHost", "http://ten.example/", proxiedExcept("10.0.0.0/8"),
                  httpProxy},
        proxyCase{"cidrOnNameIgnored", "http://a.example/", proxiedExcept("example/8"), httpProxy},
        proxyCase{"ipv6Exact", "http://[fd00::1]/", proxiedExcept("fd00::1"), ""},
        proxyCase{"ipv6ExactOtherSpelling", "http://[fd00:0:0::1]/",
                  proxiedExcept("FD00:0000::0001"), ""},
        proxyCase{"ipv6Bracketed", "http://[fd00::1]/", proxiedExcept("[fd00::1]"), ""},
        proxyCase{"cidrV6Inside", "http://[fd12:3456::1]/", proxiedExcept("fd00::/8"), ""},
        proxyCase{"cidrV6Outside", "http://[fe80::1]/", proxiedExcept("fd00::/8"), httpProxy},
        proxyCase{"cidrV6Bracketed", "http://[fd12::1]/", proxiedExcept("[fd00::]/8"), ""},
        proxyCase{"cidrV6DoesNotCoverV4", "http://10.0.0.1/", proxiedExcept("::/0"), httpProxy},
        proxyCase{"cidrV4DoesNotCoverV6", "http://[fd00::1]/", proxiedExcept("0.0.0.0/0"),
                  httpProxy},
        proxyCase{"prefixTooLongIgnored", "http://10.0.0.1/", proxiedExcept("10.0.0.1/33"),
                  httpProxy}),
    caseName);

// libcurl dials 1080 for any proxy without a port; the scheme's own port must be written out.
INSTANTIATE_TEST_SUITE_P(ports, uploadProxyChoice,
                         ::testing::Values(proxyCase{"httpGetsPort80",
                                                     "http://api.example/",
                                                     {{"HTTP_PROXY", "http://proxy.corp"}},
                                                     "http://proxy.corp:80"},
                                           proxyCase{"bareNameGetsPort80",
                                                     "http://api.example/",
                                                     {{"HTTP_PROXY", "proxy.corp"}},
                                                     "http://proxy.corp:80"},
                                           proxyCase{"httpsGetsPort443",
                                                     "https://api.example/",
                                                     {{"HTTPS_PROXY", "https://proxy.corp"}},
                                                     "https://proxy.corp:443"},
                                           proxyCase{"upperCaseScheme",
                                                     "http://api.example/",
                                                     {{"HTTP_PROXY", "HTTP://proxy.corp"}},
                                                     "HTTP://proxy.corp:80"},
                                           proxyCase{"beforeThePath",
                                                     "http://api.example/",
                                                     {{"HTTP_PROXY", "http://proxy.corp/"}},
                                                     "http://proxy.corp:80/"},
                                           proxyCase{"emptyPortFilled",
                                                     "http://api.example/",
                                                     {{"HTTP_PROXY", "http://proxy.corp:"}},
                                                     "http://proxy.corp:80"},
                                           proxyCase{"withUserAndPassword",
                                                     "http://api.example/",
                                                     {{"HTTP_PROXY", "u:p%40w@proxy.corp"}},
                                                     "http://u:p%40w@proxy.corp:80"},
                                           proxyCase{"ipv6",
                                                     "http://api.example/",
                                                     {{"HTTP_PROXY", "http://[fd00::1]"}},
                                                     "http://[fd00::1]:80"},
                                           proxyCase{"explicitPortKept",
                                                     "http://api.example/",
                                                     {{"HTTP_PROXY", "proxy.corp:8080"}},
                                                     "http://proxy.corp:8080"},
                                           proxyCase{"socksKeepsItsDefault",
                                                     "http://api.example/",
                                                     {{"HTTP_PROXY", "socks5h://proxy.corp"}},
                                                     "socks5h://proxy.corp"},
                                           proxyCase{"unparsableLeftAlone",
                                                     "http://api.example/",
                                                     {{"HTTP_PROXY", "http://u:pw@[::1"}},
                                                     "http://u:pw@[::1"}),
                         caseName);

struct proxyCheckCase {
  std::string name;
  std::string proxy;
  bool usable;
};

void PrintTo(const proxyCheckCase& c, std::ostream* out) { *out << c.name; }

class uploadProxyUsability : public ::testing::TestWithParam<proxyCheckCase> {};

TEST_P(uploadProxyUsability, judges) {
  const proxyCheckCase& c = GetParam();
  const platform::status usable = checkProxy(c.proxy);
  EXPECT_EQ(bool(usable), c.usable) << c.proxy << ": " << usable.error;
}

INSTANTIATE_TEST_SUITE_P(
    values, uploadProxyUsability,
    ::testing::Values(proxyCheckCase{"http", "http://u:pw@proxy:3128", true},
                      proxyCheckCase{"ipv6", "http://[::1]:3128", true},
                      proxyCheckCase{"socks5h", "socks5h://proxy:1080", true},
                      proxyCheckCase{"socks4", "SOCKS4://proxy:1080", true},
                      proxyCheckCase{"openBracket", "http://u:pw@[::1", false},
                      proxyCheckCase{"portOutOfRange", "http://proxy:99999", false},
                      proxyCheckCase{"blankInHost", "http://bad host:3128", false},
                      proxyCheckCase{"noHost", "http://:3128", false},
                      proxyCheckCase{"otherScheme", "ftp://proxy:21", false}),
    caseName);

}  // namespace
}  // namespace tovrel
