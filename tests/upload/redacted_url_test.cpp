// redactedUrl: addresses in diagnostics never show a password.

#include "upload/net/redacted_url.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "test_support.h"

namespace tovrel {
namespace {

using testing::caseName;

struct redactionCase {
  std::string name;
  std::string url;
  std::string shown;
};

// Failures name the case instead of dumping its bytes.
void PrintTo(const redactionCase& c, std::ostream* out) { *out << c.name; }

class uploadUrlTextRedaction : public ::testing::TestWithParam<redactionCase> {};

TEST_P(uploadUrlTextRedaction, redacts) {
  EXPECT_EQ(redactedUrl(GetParam().url), GetParam().shown) << GetParam().url;
}

INSTANTIATE_TEST_SUITE_P(
    parsable, uploadUrlTextRedaction,
    ::testing::Values(
        redactionCase{"noUserInfoUnchanged", "http://host:8080/api/upload",
                      "http://host:8080/api/upload"},
        redactionCase{"userOnlyUnchanged", "http://user@host/api", "http://user@host/api"},
        redactionCase{"passwordRemoved", "http://user:secret@host/api/upload",
                      "http://user@host/api/upload"},
        redactionCase{"passwordRemovedKeepsPortAndQuery", "https://user:secret@host:8443/a?b=c",
                      "https://user@host:8443/a?b=c"},
        redactionCase{"proxyAddress", "http://me:p%40ss@proxy.example:3128",
                      "http://me@proxy.example:3128/"},
        redactionCase{"passwordWithoutUser", "http://:secret@host/", "http://host/"}),
    caseName);

INSTANTIATE_TEST_SUITE_P(
    unparsable, uploadUrlTextRedaction,
    ::testing::Values(
        redactionCase{"badHost", "http://user:secret@ho st/api", "http://ho st/api"},
        redactionCase{"lastAtBeforePath", "http://u:a@b@ho st/x@y", "http://ho st/x@y"},
        redactionCase{"atOnlyInPath", "http://ho st/x@y", "http://ho st/x@y"},
        redactionCase{"noSchemeWithPassword", "user:secret@proxy:3128", "proxy:3128"},
        redactionCase{"slashInPassword", "http://u:se/cret@[::1", "http://[::1"},
        redactionCase{"hashInPassword", "http://u:se#cret@ho st/x", "http://ho st/x"},
        redactionCase{"queryMarkInPassword", "http://u:se?cret@host:99999", "http://host:99999"},
        redactionCase{"portThenAtInPath", "http://ho st:80/x@y", "http://y"},
        redactionCase{"noUserInfo", "not an address", "not an address"},
        redactionCase{"empty", "", ""}),
    caseName);

struct scrubCase {
  std::string name;
  std::string text;
  std::vector<std::string> urls;
  std::string shown;
};

void PrintTo(const scrubCase& c, std::ostream* out) { *out << c.name; }

class uploadUrlTextScrubbing : public ::testing::TestWithParam<scrubCase> {};

TEST_P(uploadUrlTextScrubbing, scrubs) {
  EXPECT_EQ(withoutPasswords(GetParam().text, GetParam().urls), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    reasons, uploadUrlTextScrubbing,
    ::testing::Values(
        scrubCase{"quotedWhole",
                  "Unsupported proxy syntax in 'http://u:pw1@[::1'",
                  {"http://u:pw1@[::1"},
                  "Unsupported proxy syntax in 'http://[::1'"},
        scrubCase{"quotedWholeParsable",
                  "Unsupported proxy scheme for 'ftp://u:pw1@proxy:21'",
                  {"http://host/", "ftp://u:pw1@proxy:21"},
                  "Unsupported proxy scheme for 'ftp://u@proxy:21/'"},
        scrubCase{"passwordAlone",
                  "login as u with pw1 refused; pw1 again",
                  {"http://u:pw1@proxy:3128"},
                  "login as u with *** refused; *** again"},
        scrubCase{"decodedPassword",
                  "password p@ss refused",
                  {"http://u:p%40ss@proxy:3128"},
                  "password *** refused"},
        scrubCase{"maskWouldCompleteIt", "pw*: xpw**", {"http://u:pw*@proxy:3128"}, ": x*"},
        scrubCase{"removalWouldFormItAnew", "[pp*d*dd]", {"http://u:p*d@proxy:3128"}, "[d]"},
        scrubCase{
            "hidingOneFormFormsTheOther", "refused %2*a", {"http://u:%2a@proxy:3128"}, "refused "},
        scrubCase{"overlapping", "[pwpwpw]", {"http://u:pwpw@proxy:3128"}, "[***pw]"},
        scrubCase{"nothingToHide",
                  "Failed to connect to 127.0.0.1 port 3128",
                  {"http://proxy:3128", "", "http://u@host/"},
                  "Failed to connect to 127.0.0.1 port 3128"}),
    caseName);

}  // namespace
}  // namespace tovrel
