// Build information, the --info text and the user agent.

#include "cli/build_info.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace tovrel {
namespace {

// Checks that the build facts, the info text and the user agent agree with each other and with the
// compiler building the tests. Versions are pinned to literals, values that vary by build are held
// to a pattern, and preprocessor branches pick the exact compiler and target names. The text tests
// then rebuild the expected output from the same constants.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline drops the line feed and yields no empty line after a final one, so callers check that
  // last line feed themselves.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(cliBuildInfo, fixedValues) {
  // The user agent test spells this version again, so a new version changes both places.
  EXPECT_STREQ(cliVersion, "0.5.0");
  EXPECT_STREQ(apiVersion, "1.6.0");
}

TEST(cliBuildInfo, forms) {
  // regex_match must cover the whole string, so a longer hash fails.
  EXPECT_TRUE(std::regex_match(gitCommit, std::regex("[0-9a-f]{7}|unknown"))) << gitCommit;
  EXPECT_TRUE(std::regex_match(buildTime, std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z)")))
      << buildTime;
  EXPECT_TRUE(std::regex_match(runtimeName, std::regex("[a-z]+"))) << runtimeName;
  EXPECT_TRUE(std::regex_match(runtimeVersion, std::regex(R"(\d+(\.\d+)*)"))) << runtimeVersion;
  EXPECT_TRUE(std::regex_match(targetSystem, std::regex("[a-z0-9_]+"))) << targetSystem;
  EXPECT_TRUE(std::regex_match(targetArch, std::regex("[a-z0-9_]+"))) << targetArch;
}

// Clang defines __GNUC__ as well, so it has to be tested first.
TEST(cliBuildInfo, compilerOfThisBuild) {
#if defined(__clang__)
  EXPECT_STREQ(runtimeName, "clang");
#elif defined(__GNUC__)
  EXPECT_STREQ(runtimeName, "gcc");
  EXPECT_EQ(std::string(runtimeVersion), std::to_string(__GNUC__) + "." +
                                             std::to_string(__GNUC_MINOR__) + "." +
                                             std::to_string(__GNUC_PATCHLEVEL__));
#endif
}

TEST(cliBuildInfo, targetOfThisBuild) {
#if defined(__linux__) && defined(__x86_64__)
  EXPECT_STREQ(targetSystem, "linux");
  EXPECT_STREQ(targetArch, "amd64");
#elif defined(_WIN32) && defined(__x86_64__)
  EXPECT_STREQ(targetSystem, "windows");
  EXPECT_STREQ(targetArch, "amd64");
#endif
}

TEST(cliInfoText, sixLinesInOneColumn) {
  const std::string text = infoText();
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  const std::vector<std::string> lines = linesOf(text);
  // Must stop the test on a mismatch, because the lines are indexed below.
  ASSERT_EQ(lines.size(), 6u);
  std::string toolchain = runtimeName;
  // The arithmetic needs a lower-case ASCII letter, which the pattern for runtimeName demands.
  toolchain[0] = static_cast<char>(toolchain[0] - 'a' + 'A');
  std::string toolchainLabel = toolchain + " version:";
  // "Gcc version:" has 12 characters and gets one blank to reach 13; "Clang version:" has 14 and
  // still gets one as a separator.
  toolchainLabel.append(toolchainLabel.size() < 13 ? 13 - toolchainLabel.size() : 1, ' ');
  EXPECT_EQ(lines[0], std::string("Cli version: ") + cliVersion);
  EXPECT_EQ(lines[1], std::string("Api version: ") + apiVersion);
  EXPECT_EQ(lines[2], toolchainLabel + runtimeVersion);
  EXPECT_EQ(lines[3], std::string("Git commit:  ") + gitCommit);
  EXPECT_EQ(lines[4], std::string("Built:       ") + buildTime);
  EXPECT_EQ(lines[5], std::string("OS/Arch:     ") + targetSystem + "/" + targetArch);
}

TEST(cliInfoText, gccLabelIsThirteenCharacters) {
  if (std::string(runtimeName) != "gcc") GTEST_SKIP() << "built with " << runtimeName;
  EXPECT_EQ(linesOf(infoText())[2], std::string("Gcc version: ") + runtimeVersion);
}

TEST(cliUserAgent, form) {
  EXPECT_EQ(userAgent(), std::string("lumvo-cli/0.5.0 ") + runtimeName + "/" + runtimeVersion +
                             " " + targetSystem + " " + targetArch);
#if defined(__GNUC__) && !defined(__clang__) && defined(__linux__) && defined(__x86_64__)
  // Pins the literal form, which the comparison built from constants can't do.
  EXPECT_TRUE(std::regex_match(userAgent(),
                               std::regex(R"(lumvo-cli/0\.5\.0 gcc/\d+\.\d+\.\d+ linux amd64)")))
      << userAgent();
#endif
}

}  // namespace
}  // namespace tovrel
