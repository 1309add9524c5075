// checkInvocation, refusalMessage and normaliseApiUrl: the first stage of an upload run.

#include "cli/invocation.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "test_support.h"

namespace tovrel {
namespace {

using testing::caseName;

constexpr const char* urlVariable = "lumvo_cli_apiurl";
constexpr const char* tokenVariable = "lumvo_cli_apitoken";

/// Unsets the two environment variables for one test and restores them afterwards.
class cliInvocationEnvironment : public ::testing::Test {
 private:
  testing::environmentSetting url_{urlVariable, std::nullopt};
  testing::environmentSetting token_{tokenVariable, std::nullopt};
};

const std::vector<std::string> oneFile = {"a.png"};

// --- The checks, in order ---------------------------------------------------------------------

struct checkCase {
  std::string name;
  std::vector<std::string> files;
  std::string copy;
  std::string apiUrl;
  std::optional<std::string> urlEnvironment;
  invocationVerdict verdict;
};

void PrintTo(const checkCase& c, std::ostream* os) { *os << c.name; }

class cliCheckInvocation : public cliInvocationEnvironment,
                           public ::testing::WithParamInterface<checkCase> {};

TEST_P(cliCheckInvocation, verdict) {
  const checkCase& c = GetParam();
  if (c.urlEnvironment) setenv(urlVariable, c.urlEnvironment->c_str(), 1);
  cliOptions options;
  options.copy = c.copy;
  options.apiUrl = c.apiUrl;
  EXPECT_EQ(checkInvocation(options, c.files), c.verdict);
}

using v = invocationVerdict;
INSTANTIATE_TEST_SUITE_P(
    order, cliCheckInvocation,
    ::testing::Values(
        checkCase{"noFile", {}, "", "http://h", std::nullopt, v::noFile},
        checkCase{"noFileBeforeBadCopy", {}, "png", "http://h", std::nullopt, v::noFile},
        checkCase{"noFileBeforeNoUrl", {}, "", "", std::nullopt, v::noFile},
        checkCase{"badCopy", oneFile, "png", "http://h", std::nullopt, v::badCopyKind},
        checkCase{"copyCaseCounts", oneFile, "MD", "http://h", std::nullopt, v::badCopyKind},
        checkCase{"copyNoBlanks", oneFile, "md ", "http://h", std::nullopt, v::badCopyKind},
        checkCase{"badCopyBeforeNoUrl", oneFile, "x", "", std::nullopt, v::badCopyKind},
        checkCase{"copyUrl", oneFile, "url", "http://h", std::nullopt, v::proceed},
        checkCase{"copyMd", oneFile, "md", "http://h", std::nullopt, v::proceed},
        checkCase{"copyRst", oneFile, "rst", "http://h", std::nullopt, v::proceed},
        checkCase{"copyEmpty", oneFile, "", "http://h", std::nullopt, v::proceed},
        checkCase{"noUrl", oneFile, "", "", std::nullopt, v::noApiUrl},
        checkCase{"emptyEnvironmentUrl", oneFile, "", "", std::string(), v::noApiUrl},
        checkCase{"environmentUrl", oneFile, "", "", std::string("h"), v::proceed},
        checkCase{"loneDashIsAFile", {"-"}, "", "h", std::nullopt, v::proceed}),
    caseName);

TEST_F(cliInvocationEnvironment, optionWinsOverEnvironment) {
  setenv(urlVariable, "from-env", 1);
  setenv(tokenVariable, "env-token", 1);
  cliOptions options;
  options.apiUrl = "from-option";
  options.apiToken = "option-token";
  EXPECT_EQ(checkInvocation(options, oneFile), invocationVerdict::proceed);
  EXPECT_EQ(options.apiUrl, "from-option");
  EXPECT_EQ(options.apiToken, "option-token");
}

TEST_F(cliInvocationEnvironment, emptyOptionsTakeTheEnvironment) {
  setenv(urlVariable, "from-env", 1);
  setenv(tokenVariable, "env-token", 1);
  cliOptions options;
  EXPECT_EQ(checkInvocation(options, oneFile), invocationVerdict::proceed);
  EXPECT_EQ(options.apiUrl, "from-env");
  EXPECT_EQ(options.apiToken, "env-token");
}

TEST_F(cliInvocationEnvironment, tokenStaysEmptyWhenUnset) {
  cliOptions options;
  options.apiUrl = "h";
  EXPECT_EQ(checkInvocation(options, oneFile), invocationVerdict::proceed);
  EXPECT_EQ(options.apiToken, "");
}

TEST_F(cliInvocationEnvironment, tokenFromEnvironmentDoesNotHelpTheUrl) {
  setenv(tokenVariable, "env-token", 1);
  cliOptions options;
  EXPECT_EQ(checkInvocation(options, oneFile), invocationVerdict::noApiUrl);
  EXPECT_EQ(options.apiToken, "env-token");
}

TEST_F(cliInvocationEnvironment, refusedEarlyLeavesTheOptionsAlone) {
  setenv(urlVariable, "from-env", 1);
  cliOptions options;
  EXPECT_EQ(checkInvocation(options, {}), invocationVerdict::noFile);
  EXPECT_EQ(options.apiUrl, "");
}

TEST(cliRefusalMessage, texts) {
  EXPECT_EQ(refusalMessage(invocationVerdict::noFile), "Please choose file to upload");
  EXPECT_EQ(refusalMessage(invocationVerdict::badCopyKind), "No valid copy option");
  EXPECT_EQ(refusalMessage(invocationVerdict::noApiUrl), "No valid lumvo api url");
  EXPECT_EQ(refusalMessage(invocationVerdict::proceed), "");
}

// --- Address normalisation --------------------------------------------------------------------

struct urlCase {
  std::string input;
  std::string expected;
};

void PrintTo(const urlCase& c, std::ostream* os) { *os << '"' << c.input << '"'; }

class cliNormaliseApiUrl : public ::testing::TestWithParam<urlCase> {};

TEST_P(cliNormaliseApiUrl, normalises) {
  EXPECT_EQ(normaliseApiUrl(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    cases, cliNormaliseApiUrl,
    ::testing::Values(urlCase{"example.org", "http://example.org/api/upload"},
                      urlCase{"example.org/", "http://example.org/api/upload"},
                      urlCase{"example.org//", "http://example.org/api/upload"},
                      urlCase{"example.org:8080/base", "http://example.org:8080/base/api/upload"},
                      urlCase{"http://example.org", "http://example.org/api/upload"},
                      urlCase{"https://example.org/", "https://example.org/api/upload"},
                      urlCase{"https://example.org/api/upload", "https://example.org/api/upload"},
                      urlCase{"example.org/api/upload", "http://example.org/api/upload"},
                      urlCase{"http://example.org/api/upload/",
                              "http://example.org/api/upload/api/upload"},
                      urlCase{"HTTP://example.org", "http://HTTP://example.org/api/upload"},
                      urlCase{"Http://example.org", "http://Http://example.org/api/upload"},
                      urlCase{"httpbin.org", "httpbin.org/api/upload"},
                      urlCase{"http", "http/api/upload"},
                      urlCase{" example.org ", "http:// example.org /api/upload"},
                      urlCase{"http://h/API/UPLOAD", "http://h/API/UPLOAD/api/upload"},
                      urlCase{"http://h/?q=1", "http://h/?q=1/api/upload"}));

}  // namespace
}  // namespace tovrel
