// redactedUrl: addresses in diagnostics never show a password.

#include "upload/url_text.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace tovrel {
namespace {

struct redactionCase {
  std::string name;
  std::string url;
  std::string shown;
};

// Failures name the case instead of dumping its bytes.
void PrintTo(const redactionCase& c, std::ostream* out) { *out << c.name; }

class urlTextRedaction : public ::testing::TestWithParam<redactionCase> {};

TEST_P(urlTextRedaction, redacts) {
  EXPECT_EQ(redactedUrl(GetParam().url), GetParam().shown) << GetParam().url;
}

std::string caseName(const ::testing::TestParamInfo<redactionCase>& info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(
    parsable, urlTextRedaction,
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
    unparsable, urlTextRedaction,
    ::testing::Values(redactionCase{"badHost", "http://user:secret@ho st/api", "http://ho st/api"},
                      redactionCase{"lastAtBeforePath", "http://u:a@b@ho st/x@y",
                                    "http://ho st/x@y"},
                      redactionCase{"atOnlyInPath", "http://ho st/x@y", "http://ho st/x@y"},
                      redactionCase{"noSchemeWithPassword", "user:secret@proxy:3128", "proxy:3128"},
                      redactionCase{"noUserInfo", "not an address", "not an address"},
                      redactionCase{"empty", "", ""}),
    caseName);

}  // namespace
}  // namespace tovrel
