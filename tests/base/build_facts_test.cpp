// Build facts and the user agent made of them, checked against what CMake found for this build
// (the EXPECTED_ definitions of tests/base/CMakeLists.txt) and what the compiler says of its
// target.

#include "base/build_facts.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace tovrel {
namespace {

TEST(baseBuildFacts, versionsAreThoseOfTheProject) {
  EXPECT_STREQ(cliVersion, EXPECTED_CLI_VERSION);
  EXPECT_TRUE(std::regex_match(cliVersion, std::regex(R"(\d+\.\d+\.\d+)"))) << cliVersion;
  EXPECT_STREQ(apiVersion, EXPECTED_API_VERSION);
}

TEST(baseBuildFacts, stampForms) {
  EXPECT_TRUE(std::regex_match(gitCommit, std::regex("[0-9a-f]{7}|unknown"))) << gitCommit;
  EXPECT_TRUE(std::regex_match(buildTime, std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z)")))
      << buildTime;
}

/// The toolchain's name as the user agent gives it, from CMake's name for the compiler.
std::string expectedRuntimeName() {
  const std::string id = EXPECTED_COMPILER_ID;
  if (id == "gnu") return "gcc";
  if (id == "clang" || id == "appleclang") return "clang";
  return "unknown";
}

TEST(baseBuildFacts, compilerIsTheOneCMakeFound) {
  EXPECT_EQ(runtimeName, expectedRuntimeName());
  EXPECT_STREQ(runtimeVersion, EXPECTED_COMPILER_VERSION);
}

/// The target's names as the compiler's own predefined macros tell them.
struct targetNames {
  std::string system;
  std::string arch;
};
targetNames compilerTarget() {
#if defined(_WIN32) && defined(__x86_64__)
  return {"windows", "amd64"};
#elif defined(__linux__) && defined(__x86_64__)
  return {"linux", "amd64"};
#elif defined(__linux__) && defined(__aarch64__)
  return {"linux", "arm64"};
#else
  return {"", ""};
#endif
}

TEST(baseBuildFacts, targetIsTheCompilers) {
  const targetNames target = compilerTarget();
  ASSERT_FALSE(target.system.empty()) << "compilerTarget needs this target's names";
  EXPECT_EQ(targetSystem, target.system);
  EXPECT_EQ(targetArch, target.arch);
}

TEST(baseBuildFacts, userAgent) {
  const targetNames target = compilerTarget();
  ASSERT_FALSE(target.system.empty()) << "compilerTarget needs this target's names";
  EXPECT_EQ(userAgent(), "lumvo-cli/" EXPECTED_CLI_VERSION " " + expectedRuntimeName() +
                             "/" EXPECTED_COMPILER_VERSION " " + target.system + " " + target.arch);
}

}  // namespace
}  // namespace tovrel
