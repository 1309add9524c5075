// helpText and usage. The exact bytes, with the default addresses, are checked end to end in
// tests/e2e/test_cli.py.

#include "cli/help.h"

#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace tovrel {
namespace {

// Checks the help text by its landmarks, namely its opening and closing lines, the address lines
// and the line count, and then checks that usage writes that text plus one line feed.
TEST(cliHelpText, beginsWithTheUsageLine) {
  const std::string text = helpText();
  // Searching backwards from position 0 can match only at the start.
  EXPECT_EQ(
      text.rfind("usage: tovrel [-h] [-v] [-i] [-u LUMVO_URL] [-t LUMVO_TOKEN] [-a ALBUM]\n", 0),
      0u);
}

TEST(cliHelpText, endsWithALineOfFourBlanks) {
  const std::string text = helpText();
  // The text has no final line feed; usage adds it.
  const std::string ending = "By the way, md=markdown, rst=reStructuredText\n    ";
  // Guards the subtraction below, which would wrap around for a shorter text.
  ASSERT_GE(text.size(), ending.size());
  EXPECT_EQ(text.substr(text.size() - ending.size()), ending);
}

TEST(cliHelpText, carriesTheTwoAddresses) {
  const std::string text = helpText();
  EXPECT_NE(text.find("\n\nDoc to "), std::string::npos);
  EXPECT_NE(text.find("\nGit to "), std::string::npos);
  EXPECT_NE(text.find("\n\npositional arguments:\n"), std::string::npos);
}

TEST(cliHelpText, onlyLineFeeds) {
  const std::string text = helpText();
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_EQ(text.find('\t'), std::string::npos);
  // Starts at 1 because the last line has no line feed: 30 of them make 31 lines.
  int lines = 1;
  for (const char c : text) lines += c == '\n';
  EXPECT_EQ(lines, 31);
}

TEST(cliUsage, writesTheTextAndOneLineBreak) {
  EXPECT_EQ(testing::captureStreams(usage).out, helpText() + "\n");
}

}  // namespace
}  // namespace tovrel
