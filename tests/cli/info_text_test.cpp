// The --info text: one labelled line per build fact.

#include "cli/info_text.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/build_facts.h"

namespace tovrel {
namespace {

// Rebuilds the info text from the build facts and compares it line by line, after linesOf has
// split it at line feeds.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(cliInfoText, sixLinesInOneColumn) {
  const std::string text = infoText();
  // Calling back() on an empty string is undefined, so the test has to stop here.
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  const std::vector<std::string> lines = linesOf(text);
  ASSERT_EQ(lines.size(), 6u);
  std::string toolchain = runtimeName;
  toolchain[0] = static_cast<char>(toolchain[0] - 'a' + 'A');
  std::string toolchainLabel = toolchain + " version:";
  // The subtraction runs only for labels under 13 characters, so it can't wrap around; longer
  // labels get one blank.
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
  // Spells the label out, so a mistake in the padding computed above can't hide here.
  EXPECT_EQ(linesOf(infoText())[2], std::string("Gcc version: ") + runtimeVersion);
}

}  // namespace
}  // namespace tovrel
