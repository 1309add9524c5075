// Redirects: which statuses are followed, and what the next request keeps.

#include "upload/http/redirect_policy.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "test_support.h"

namespace tovrel {
namespace {

using testing::caseName;

TEST(uploadRedirectFollowed, followsOnlyTheRedirectStatuses) {
  for (long status : {301L, 302L, 303L, 307L, 308L}) {
    EXPECT_TRUE(isFollowedRedirect(status)) << status;
  }
  for (long status : {200L, 204L, 300L, 304L, 305L, 306L, 309L, 400L, 500L}) {
    EXPECT_FALSE(isFollowedRedirect(status)) << status;
  }
}

struct redirectCase {
  std::string name;
  long status;
  std::string from;
  std::string to;
  redirectStep step;
};

// Failures name the case instead of dumping its bytes.
void PrintTo(const redirectCase& c, std::ostream* out) { *out << c.name; }

class uploadRedirectPlan : public ::testing::TestWithParam<redirectCase> {};

TEST_P(uploadRedirectPlan, plans) {
  const redirectCase& c = GetParam();
  redirectStep step = planRedirect(c.status, c.from, c.to);
  EXPECT_EQ(step.keepPostBody, c.step.keepPostBody) << c.status << " " << c.from << " -> " << c.to;
  EXPECT_EQ(step.keepAuthorization, c.step.keepAuthorization) << c.from << " -> " << c.to;
  EXPECT_EQ(step.referer, c.step.referer) << c.from << " -> " << c.to;
}

const std::string old = "http://old.example/api/upload";

INSTANTIATE_TEST_SUITE_P(
    statuses, uploadRedirectPlan,
    ::testing::Values(redirectCase{"movedPermanently", 301, old, old, {false, true, old}},
                      redirectCase{"found", 302, old, old, {false, true, old}},
                      redirectCase{"seeOther", 303, old, old, {false, true, old}},
                      redirectCase{"temporaryKeepsBody", 307, old, old, {true, true, old}},
                      redirectCase{"permanentKeepsBody", 308, old, old, {true, true, old}}),
    caseName);

INSTANTIATE_TEST_SUITE_P(
    authorization, uploadRedirectPlan,
    ::testing::Values(
        redirectCase{"sameHostOtherPath", 307, old, "http://old.example/v2", {true, true, old}},
        redirectCase{"hostCaseDiffers", 307, old, "http://OLD.Example/v2", {true, true, old}},
        redirectCase{"subdomain", 307, old, "http://x.old.example/", {true, true, old}},
        redirectCase{"deeperSubdomain", 307, old, "http://a.b.old.example/", {true, true, old}},
        redirectCase{"parentDomain",
                     307,
                     "http://x.old.example/",
                     "http://old.example/",
                     {true, false, "http://x.old.example/"}},
        redirectCase{"siblingDomain", 307, old, "http://new.example/", {true, false, old}},
        redirectCase{"suffixNotSubdomain", 307, old, "http://badold.example/", {true, false, old}},
        redirectCase{"otherHost", 302, old, "http://elsewhere.test/", {false, false, old}},
        redirectCase{"otherPort", 307, old, "http://old.example:8080/", {true, false, old}},
        redirectCase{
            "explicitDefaultPort", 307, old, "http://old.example:80/v2", {true, true, old}},
        redirectCase{"explicitDefaultPortOnFrom",
                     307,
                     "https://old.example:443/",
                     "https://old.example/v2",
                     {true, true, "https://old.example:443/"}},
        redirectCase{"samePortExplicit",
                     307,
                     "http://old.example:8080/",
                     "http://x.old.example:8080/",
                     {true, true, "http://old.example:8080/"}},
        redirectCase{
            "subdomainOtherPort", 307, old, "http://x.old.example:81/", {true, false, old}},
        redirectCase{
            "httpToHttpsDefaultPorts", 301, old, "https://old.example/", {false, false, old}},
        redirectCase{"httpToHttpsSamePort",
                     301,
                     "http://old.example:8443/",
                     "https://old.example:8443/",
                     {false, true, "http://old.example:8443/"}},
        redirectCase{"sameAddress",
                     307,
                     "http://127.0.0.1:9000/a",
                     "http://127.0.0.1:9000/b",
                     {true, true, "http://127.0.0.1:9000/a"}},
        redirectCase{"addressOtherPort",
                     307,
                     "http://127.0.0.1:9000/a",
                     "http://127.0.0.1:9001/a",
                     {true, false, "http://127.0.0.1:9000/a"}}),
    caseName);

INSTANTIATE_TEST_SUITE_P(
    referer, uploadRedirectPlan,
    ::testing::Values(
        redirectCase{"httpsToHttpHasNone",
                     302,
                     "https://old.example/a",
                     "http://old.example/a",
                     {false, false, ""}},
        redirectCase{"httpsToHttpsKept",
                     302,
                     "https://old.example/a",
                     "https://new.example/",
                     {false, false, "https://old.example/a"}},
        redirectCase{"httpToHttpsKept", 302, old, "https://new.example/", {false, false, old}},
        redirectCase{"userAndPasswordStripped",
                     307,
                     "http://me:secret@old.example/a?q=1",
                     "http://old.example/b",
                     {true, true, "http://old.example/a?q=1"}},
        redirectCase{"userStripped",
                     307,
                     "http://me@old.example/a",
                     "http://old.example/b",
                     {true, true, "http://old.example/a"}},
        redirectCase{"fragmentStripped",
                     303,
                     "http://old.example/a#part",
                     "http://old.example/b",
                     {false, true, "http://old.example/a"}},
        redirectCase{"unparsableTarget", 307, old, "not an address", {true, false, ""}}),
    caseName);

}  // namespace
}  // namespace tovrel
