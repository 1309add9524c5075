// withEnvironmentDefaults, checkInvocation, refusalMessage and normaliseApiUrl: the first stage
// of an upload run.

#include "cli/invocation.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "test_support.h"

namespace tovrel {
namespace {

using testing::caseName;
using testing::lookupIn;

// Checks how an upload run prepares itself: the environment fills options left empty,
// checkInvocation returns the first check that fails, refusalMessage words it, and normaliseApiUrl
// builds the address to send to. The defaults have to be filled in before the checks, or a URL
// given only in the environment would be refused. The environment is passed in as a lookup
// function, so most of these tests use a plain map and leave the process's own variables alone.
constexpr const char* urlVariable = "lumvo_cli_apiurl";
constexpr const char* tokenVariable = "lumvo_cli_apitoken";

const std::vector<std::string> oneFile = {"a.png"};

// --- The checks, in order ---------------------------------------------------------------------

struct checkCase {
  std::string name;
  std::vector<std::string> files;
  std::string copy;
  std::string apiUrl;
  // nullopt leaves the variable unset and an empty string sets it to nothing; with no URL option,
  // both end in noApiUrl.
  std::optional<std::string> urlEnvironment;
  invocationVerdict verdict;
};

void PrintTo(const checkCase& c, std::ostream* os) { *os << c.name; }

class cliCheckInvocation : public ::testing::TestWithParam<checkCase> {};

TEST_P(cliCheckInvocation, verdict) {
  const checkCase& c = GetParam();
  std::map<std::string, std::string> environment;
  // Only a row with a value adds the entry, which keeps unset and empty apart.
  if (c.urlEnvironment) environment[urlVariable] = *c.urlEnvironment;
  cliOptions options;
  options.copy = c.copy;
  options.apiUrl = c.apiUrl;
  EXPECT_EQ(checkInvocation(withEnvironmentDefaults(options, lookupIn(environment)), c.files),
            c.verdict);
}

using v = invocationVerdict;
// The checks run in the order file, copy kind, URL. Rows such as noFileBeforeBadCopy break two of
// them at once and expect the earlier verdict; swapping two checks would change which message the
// user sees. The copy kind must match url, md or rst exactly, or be empty, so MD and md with a
// trailing blank are refused. A lone dash counts as a file.
INSTANTIATE_TEST_SUITE_P(
    order, cliCheckInvocation,
    ::testing::Values(
        checkCase{"noFile", {}, "", "http://h", std::nullopt, v::noFile},
        checkCase{"noFileBeforeBadCopy", {}, "png", "http://h", std::nullopt, v::noFile},
        checkCase{"noFileBeforeNoUrl", {}, "", "", std::nullopt, v::noFile},
        checkCase{"noFileBeforeEnvironmentUrl", {}, "", "", std::string("h"), v::noFile},
        checkCase{"badCopy", oneFile, "png", "http://h", std::nullopt, v::badCopyKind},
        checkCase{"copyCaseCounts", oneFile, "MD", "http://h", std::nullopt, v::badCopyKind},
        checkCase{"copyNoBlanks", oneFile, "md ", "http://h", std::nullopt, v::badCopyKind},
        checkCase{"badCopyBeforeNoUrl", oneFile, "x", "", std::nullopt, v::badCopyKind},
        checkCase{"badCopyBeforeEnvironmentUrl", oneFile, "x", "", std::string("h"),
                  v::badCopyKind},
        checkCase{"copyUrl", oneFile, "url", "http://h", std::nullopt, v::proceed},
        checkCase{"copyMd", oneFile, "md", "http://h", std::nullopt, v::proceed},
        checkCase{"copyRst", oneFile, "rst", "http://h", std::nullopt, v::proceed},
        checkCase{"copyEmpty", oneFile, "", "http://h", std::nullopt, v::proceed},
        checkCase{"noUrl", oneFile, "", "", std::nullopt, v::noApiUrl},
        checkCase{"emptyEnvironmentUrl", oneFile, "", "", std::string(), v::noApiUrl},
        checkCase{"environmentUrl", oneFile, "", "", std::string("h"), v::proceed},
        checkCase{"loneDashIsAFile", {"-"}, "", "h", std::nullopt, v::proceed}),
    caseName);

// --- The environment's defaults ---------------------------------------------------------------

struct defaultsCase {
  std::string name;
  std::string apiUrl;
  std::string apiToken;
  std::map<std::string, std::string> environment;
  std::string expectedUrl;
  std::string expectedToken;
};

void PrintTo(const defaultsCase& c, std::ostream* os) { *os << c.name; }

class cliEnvironmentDefaults : public ::testing::TestWithParam<defaultsCase> {};

TEST_P(cliEnvironmentDefaults, fillOnlyWhatIsMissing) {
  const defaultsCase& c = GetParam();
  cliOptions options;
  options.apiUrl = c.apiUrl;
  options.apiToken = c.apiToken;
  // An option that the environment doesn't supply, here to show that the rest of the options pass
  // through untouched.
  options.album = "kept";
  const cliOptions completed = withEnvironmentDefaults(options, lookupIn(c.environment));
  EXPECT_EQ(completed.apiUrl, c.expectedUrl);
  EXPECT_EQ(completed.apiToken, c.expectedToken);
  EXPECT_EQ(completed.album, "kept");
}

// The values differ from those given as options, so the result shows which source won.
const std::map<std::string, std::string> bothSet = {{urlVariable, "from-env"},
                                                    {tokenVariable, "env-token"}};

// URL and token are filled independently: tokenAlone gets its token while the URL stays empty.
// Missing means empty, so an option given with an empty value takes the environment's value just
// like one that was left out.
INSTANTIATE_TEST_SUITE_P(
    cases, cliEnvironmentDefaults,
    ::testing::Values(
        defaultsCase{"optionsWin", "from-option", "option-token", bothSet, "from-option",
                     "option-token"},
        defaultsCase{"emptyOptionsTakeTheEnvironment", "", "", bothSet, "from-env", "env-token"},
        defaultsCase{"tokenStaysEmptyWhenUnset", "h", "", {}, "h", ""},
        defaultsCase{"tokenAlone", "", "", {{tokenVariable, "env-token"}}, "", "env-token"},
        defaultsCase{"urlAlone", "", "t", {{urlVariable, "from-env"}}, "from-env", "t"},
        defaultsCase{"emptyVariableLeavesItEmpty", "", "", {{urlVariable, ""}}, "", ""}),
    caseName);

// The process's own environment is what the program's entry hands in.
TEST(cliEnvironmentDefaultsFromProcess, readsTheVariables) {
  // Both variables are set up here, the token as nullopt, so that values in the shell running the
  // tests don't decide the outcome. The two objects are named locals and so last until the test
  // ends.
  const testing::environmentSetting url{urlVariable, std::string("from-process")};
  const testing::environmentSetting token{tokenVariable, std::nullopt};
  const cliOptions completed = withEnvironmentDefaults(cliOptions{}, platform::environmentVariable);
  EXPECT_EQ(completed.apiUrl, "from-process");
  EXPECT_EQ(completed.apiToken, "");
}

TEST(cliRefusalMessage, texts) {
  EXPECT_EQ(refusalMessage(invocationVerdict::noFile), "Please choose file to upload");
  EXPECT_EQ(refusalMessage(invocationVerdict::badCopyKind), "No valid copy option");
  EXPECT_EQ(refusalMessage(invocationVerdict::noApiUrl), "No valid lumvo api url");
  // proceed is not a refusal and has no text.
  EXPECT_EQ(refusalMessage(invocationVerdict::proceed), "");
}

// --- Address normalisation --------------------------------------------------------------------

struct urlCase {
  std::string input;
  std::string expected;
};

// The quotes make blanks at either end of the input visible. This suite is instantiated without
// caseName, so the printed input is what identifies a case.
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
