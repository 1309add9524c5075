// Style selection: what each style writes to standard output, and the custom-module protocol
// checked with a stand-in "python" placed first on the search path.

#include "output/output_style.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "output/json_writer.h"
#include "test_support.h"

namespace tovrel {
namespace {

using testing::capturedStreams;
using testing::captureStreams;
using testing::standIns;

apiResult record(std::int64_t code, std::string src) {
  apiResult r;
  r.Code = code;
  r.Msg = code == 0 ? "success" : "failed";
  r.Filename = "f.png";
  r.Src = std::move(src);
  return r;
}

// Successful, unsuccessful with an address, Code 0 without an address, successful with "&".
std::vector<apiResult> mixedResults() {
  return {record(0, "http://h/1.png"), record(500, "http://h/bad.png"), record(0, ""),
          record(0, "http://h/2.png?a=1&b=2")};
}

struct styleCase {
  const char* style;
  std::vector<apiResult> results;
  std::string out;
};

TEST(outputStyles, builtInStyles) {
  const std::vector<apiResult> mixed = mixedResults();
  const std::vector<apiResult> noneSuccessful = {record(1, "http://h/x.png"), record(0, "")};
  // Addresses that would retitle and clear a terminal, or turn one line into two.
  const std::vector<apiResult> hostile = {record(0, "http://h/\x1b]0;owned\a\x1b[2J.png"),
                                          record(0, "http://h/1.png\nhttp://h/2.png"),
                                          record(0,
                                                 "http://h/\xc2\x9b"
                                                 "2J\r.png")};
  const std::string hostileLines =
      "http://h/%1B]0;owned%07%1B[2J.png\nhttp://h/1.png%0Ahttp://h/2.png\nhttp://h/"
      "%C2%9B2J%0D.png\n";
  const std::vector<styleCase> cases = {
      {"default", mixed, resultsJson(mixed) + "\n"},
      {"default", {}, "[]\n"},
      {"default", noneSuccessful, resultsJson(noneSuccessful) + "\n"},
      {"typora", mixed, "Upload Success:\nhttp://h/1.png\nhttp://h/2.png?a=1&b=2\n"},
      {"typora", noneSuccessful, "Upload Success:\n"},
      {"line", mixed, "http://h/1.png\nhttp://h/2.png?a=1&b=2\n"},
      {"line", noneSuccessful, ""},
      {"empty", mixed, ""},
      {"typora", hostile, "Upload Success:\n" + hostileLines},
      {"line", hostile, hostileLines},
      {"default", hostile, resultsJson(hostile) + "\n"},
  };
  for (const styleCase& c : cases) {
    const capturedStreams streams = captureStreams([&] { printResults(c.results, c.style); });
    EXPECT_EQ(streams.out, c.out) << c.style;
    EXPECT_EQ(streams.err, "") << c.style;
  }
}

/// A search path of stand-ins only, for one test; `writePython` adds a "python" to it.
class outputModule : public ::testing::Test {
 protected:
  /// Writes the stand-in: it records its arguments and its standard input, then runs `body`.
  void writePython(const std::string& body, int exitStatus = 0) {
    programs_.add("python", {.exitStatus = exitStatus, .then = body});
  }

  std::vector<std::string> arguments() const { return programs_.argumentList("python"); }

  standIns programs_;
};

TEST_F(outputModule, moduleGetsJsonAsOneArgumentAndItsOutputIsPrinted) {
  writePython("printf 'formatted\\nby module'\necho 'not shown' >&2");
  std::vector<apiResult> results = mixedResults();
  // Characters a command interpreter would change or split on must arrive untouched.
  results[1].Msg = "it's \"quoted\" $HOME `x` * \\ \n tab\t;|";
  const capturedStreams streams = captureStreams([&] { printResults(results, "my_style"); });

  EXPECT_EQ(arguments(), (std::vector<std::string>{"-m", "my_style", resultsJson(results)}));
  EXPECT_EQ(programs_.inputSource("python"), "/dev/null");
  EXPECT_EQ(streams.out, "formatted\nby module\n");
  EXPECT_EQ(streams.err, "");
}

TEST_F(outputModule, trailingLineBreakOfModuleGivesAnEmptyLastLine) {
  writePython("printf 'one\\n'");
  const capturedStreams streams = captureStreams([&] { printResults(mixedResults(), "mod"); });
  EXPECT_EQ(streams.out, "one\n\n");
}

TEST_F(outputModule, styleNamesDifferingInCaseFromBuiltInsGoToAModule) {
  writePython("printf 'from module'");
  for (const char* style : {"Default", "TYPORA", "Line", "empty ", ""}) {
    const capturedStreams streams = captureStreams([&] { printResults(mixedResults(), style); });
    ASSERT_EQ(arguments().size(), 3u) << style;
    EXPECT_EQ(arguments()[1], style) << style;
    EXPECT_EQ(streams.out, "from module\n") << style;
  }
}

TEST_F(outputModule, failingModuleLogsTheExitStatusAndPrintsNothing) {
  writePython("printf 'partial output'", 3);
  const capturedStreams streams = captureStreams([&] { printResults(mixedResults(), "broken"); });
  EXPECT_EQ(streams.out, "");
  EXPECT_NE(streams.err.find("exit status 3"), std::string::npos) << streams.err;
  EXPECT_EQ(streams.err.back(), '\n');
  EXPECT_EQ(streams.err.find('\n'), streams.err.size() - 1) << "one line expected: " << streams.err;
}

TEST_F(outputModule, outputThatCannotBeWrittenIsReported) {
  writePython("if [ \"$2\" = broken ]; then exit 3; fi; printf 'formatted'");
  const int full = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  using end = platform::outputWrite::end;
  struct fullCase {
    const char* style;
    end outcome;
  };
  // Nothing to write is nothing lost: the empty style, and a module that failed (and said so).
  const fullCase cases[] = {{"default", end::failed}, {"typora", end::failed},
                            {"line", end::failed},    {"my_style", end::failed},
                            {"empty", end::written},  {"broken", end::written}};
  for (const fullCase& c : cases) {
    platform::outputWrite written;
    testing::capturedDescriptor err(STDERR_FILENO);
    {
      const testing::redirectedDescriptor toFullDevice(STDOUT_FILENO, full);
      written = printResults(mixedResults(), c.style);
    }
    (void)err.finish();
    EXPECT_EQ(written.outcome, c.outcome) << c.style;
    if (c.outcome == end::failed) {
      EXPECT_EQ(written.reason, "no space left on device") << c.style;
    }
  }
  ::close(full);
}

TEST_F(outputModule, missingInterpreterLogsTheStartFailure) {
  // The search path holds no python.
  const capturedStreams streams = captureStreams([&] { printResults(mixedResults(), "mod"); });
  EXPECT_EQ(streams.out, "");
  EXPECT_NE(streams.err.find("exec: \"python\""), std::string::npos) << streams.err;
}

}  // namespace
}  // namespace tovrel
