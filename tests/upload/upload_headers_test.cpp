// The header lines of an upload request and which tokens can be sent.
#include "upload/http/upload_headers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovrel {
namespace {

constexpr const char* agent = "lumvo-cli/0.5.0 gcc/12.2.0 linux amd64";

TEST(uploadHeaders, tellsWhichTokensCanBeSent) {
  struct tokenCase {
    std::string token;
    bool sendable;
  };
  const tokenCase cases[] = {
      {"", true},
      {"abc123", true},
      {"with\ttab", true},
      {"blank inside", true},
      {"caf\xc3\xa9", true},  // bytes beyond ASCII travel as they are
      {"line\nbreak", false},
      {"carriage\rreturn", false},
      {std::string("nul\0byte", 8), false},
      {"escape\x1b", false},
      {"del\x7f", false},
  };
  for (const tokenCase& c : cases) {
    EXPECT_EQ(isSendableHeaderValue(c.token), c.sendable) << testing::PrintToString(c.token);
  }
}

TEST(uploadHeaders, authorizationLineHasNoSurroundingBlanks) {
  const std::pair<std::string, std::string> cases[] = {
      {"TOKEN", "Authorization: LinkToken TOKEN"}, {"", "Authorization: LinkToken"},
      {"  ", "Authorization: LinkToken"},          {"a b", "Authorization: LinkToken a b"},
      {"tok \t", "Authorization: LinkToken tok"},
  };
  for (const auto& [token, line] : cases) {
    EXPECT_EQ(authorizationLine(token), line) << testing::PrintToString(token);
  }
}

TEST(uploadHeaders, formHopCarriesEachHeaderOnceAndSuppressesExpect) {
  const std::vector<std::string> lines = uploadHeaderLines("T", agent, true, true);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "Content-Type: application/x-www-form-urlencoded");
  EXPECT_EQ(lines[1], "Authorization: LinkToken T");
  EXPECT_EQ(lines[2], std::string("User-Agent: ") + agent);
  EXPECT_EQ(lines[3], "Expect:");
  EXPECT_EQ(lines[4], "Accept:");
}

TEST(uploadHeaders, redirectedHopsLeaveOutTheFormTypeAndTheToken) {
  for (const bool withForm : {false, true}) {
    for (const bool withAuthorization : {false, true}) {
      const std::vector<std::string> lines =
          uploadHeaderLines("T", agent, withForm, withAuthorization);
      int types = 0, tokens = 0;
      for (const std::string& line : lines) {
        types += line.starts_with("Content-Type:");
        tokens += line.starts_with("Authorization:");
      }
      EXPECT_EQ(types, withForm ? 1 : 0);
      EXPECT_EQ(tokens, withAuthorization ? 1 : 0);
    }
  }
}

}  // namespace
}  // namespace tovrel
