// Build facts and the user agent made of them.

#include "base/build_facts.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace tovrel {
namespace {

TEST(buildFacts, fixedValues) {
  EXPECT_STREQ(cliVersion, "0.5.0");
  EXPECT_STREQ(apiVersion, "1.6.0");
}

TEST(buildFacts, forms) {
  EXPECT_TRUE(std::regex_match(gitCommit, std::regex("[0-9a-f]{7}|unknown"))) << gitCommit;
  EXPECT_TRUE(std::regex_match(buildTime, std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z)")))
      << buildTime;
  EXPECT_TRUE(std::regex_match(runtimeName, std::regex("[a-z]+"))) << runtimeName;
  EXPECT_TRUE(std::regex_match(runtimeVersion, std::regex(R"(\d+(\.\d+)*)"))) << runtimeVersion;
  EXPECT_TRUE(std::regex_match(targetSystem, std::regex("[a-z0-9_]+"))) << targetSystem;
  EXPECT_TRUE(std::regex_match(targetArch, std::regex("[a-z0-9_]+"))) << targetArch;
}

TEST(buildFacts, compilerOfThisBuild) {
#if defined(__clang__)
  EXPECT_STREQ(runtimeName, "clang");
#elif defined(__GNUC__)
  EXPECT_STREQ(runtimeName, "gcc");
  EXPECT_EQ(std::string(runtimeVersion), std::to_string(__GNUC__) + "." +
                                             std::to_string(__GNUC_MINOR__) + "." +
                                             std::to_string(__GNUC_PATCHLEVEL__));
#endif
}

TEST(buildFacts, targetOfThisBuild) {
#if defined(__linux__) && defined(__x86_64__)
  EXPECT_STREQ(targetSystem, "linux");
  EXPECT_STREQ(targetArch, "amd64");
#elif defined(_WIN32) && defined(__x86_64__)
  EXPECT_STREQ(targetSystem, "windows");
  EXPECT_STREQ(targetArch, "amd64");
#endif
}

TEST(buildFactsUserAgent, form) {
  EXPECT_EQ(userAgent(), std::string("lumvo-cli/0.5.0 ") + runtimeName + "/" + runtimeVersion +
                             " " + targetSystem + " " + targetArch);
#if defined(__GNUC__) && !defined(__clang__) && defined(__linux__) && defined(__x86_64__)
  EXPECT_TRUE(std::regex_match(userAgent(),
                               std::regex(R"(lumvo-cli/0\.5\.0 gcc/\d+\.\d+\.\d+ linux amd64)")))
      << userAgent();
#endif
}

}  // namespace
}  // namespace tovrel
