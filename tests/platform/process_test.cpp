// The process runner: lookup on the search path, exit statuses and signals, feeding and capturing
// the standard streams, and what a child inherits.
#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/startup.h"
#include "test_support.h"

namespace tovrel::platform {
namespace {

class platformProcess : public ::testing::Test {
 protected:
  // A child that stops reading must not take the test program down with SIGPIPE.
  static void SetUpTestSuite() { prepareProcess(); }
};

struct runCase {
  std::string name;
  std::string program;
  std::vector<std::string> arguments;
  std::optional<std::string> input;
  bool captureOutput;
  bool succeeded;
  std::string error;
  std::string output;
};

const std::string awkwardArgument =
    "it's \"quoted\" \\back\\slash\\ $HOME ; | & * ? <x> `id`\nline two ";

TEST_F(platformProcess, outcomesAsTable) {
  const std::vector<runCase> cases = {
      {"plain success", "true", {}, std::nullopt, false, true, "", ""},
      {"exit status", "sh", {"-c", "exit 3"}, std::nullopt, false, false, "exit status 3", ""},
      {"highest exit status",
       "sh",
       {"-c", "exit 255"},
       std::nullopt,
       false,
       false,
       "exit status 255",
       ""},
      {"output kept on failure",
       "sh",
       {"-c", "echo partial; exit 4"},
       std::nullopt,
       true,
       false,
       "exit status 4",
       "partial\n"},
      {"killed", "sh", {"-c", "kill -KILL $$"}, std::nullopt, false, false, "signal: killed", ""},
      {"terminated",
       "sh",
       {"-c", "kill -TERM $$"},
       std::nullopt,
       false,
       false,
       "signal: terminated",
       ""},
      {"missing program",
       "tovrel-no-such-program",
       {},
       std::nullopt,
       false,
       false,
       "exec: \"tovrel-no-such-program\": executable file not found in $PATH",
       ""},
      {"empty program name",
       "",
       {},
       std::nullopt,
       false,
       false,
       "exec: \"\": executable file not found in $PATH",
       ""},
      {"path used as is", "/bin/sh", {"-c", "exit 0"}, std::nullopt, false, true, "", ""},
      {"missing path",
       "./tovrel-missing/tool",
       {},
       std::nullopt,
       false,
       false,
       "fork/exec ./tovrel-missing/tool: no such file or directory",
       ""},
      {"input round trip",
       "cat",
       {},
       std::string("one\ntwo\n\0three", 14),
       true,
       true,
       "",
       std::string("one\ntwo\n\0three", 14)},
      {"empty input", "cat", {}, std::string(), true, true, "", ""},
      {"no input reads the null device", "cat", {}, std::nullopt, true, true, "", ""},
      {"argument arrives unchanged",
       "printf",
       {"%s", awkwardArgument},
       std::nullopt,
       true,
       true,
       "",
       awkwardArgument},
      {"empty argument kept",
       "sh",
       {"-c", "printf '%s|' \"$#\" \"$1\"", "sh", ""},
       std::nullopt,
       true,
       true,
       "",
       "1||"},
      {"output discarded unless captured",
       "sh",
       {"-c", "echo lost"},
       std::nullopt,
       false,
       true,
       "",
       ""},
  };
  for (const runCase& c : cases) {
    SCOPED_TRACE(c.name);
    const result<std::string> outcome =
        runProcess({c.program, c.arguments, c.input, c.captureOutput});
    EXPECT_EQ(bool(outcome), c.succeeded);
    EXPECT_EQ(outcome.error, c.error);
    EXPECT_EQ(outcome.value, c.output);
  }
}

TEST_F(platformProcess, largeStreamsDoNotDeadlock) {
  std::string input(8 << 20, '\0');
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = char('a' + i % 26);

  // cat writes back while we still feed it: both pipes fill long before the end.
  const result<std::string> echoed = runProcess({"cat", {}, input, true});
  EXPECT_TRUE(echoed) << echoed.error;
  EXPECT_EQ(echoed.value.size(), input.size());
  EXPECT_TRUE(echoed.value == input);

  const result<std::string> produced =
      runProcess({"head", {"-c", "8388608", "/dev/zero"}, {}, true});
  EXPECT_TRUE(produced) << produced.error;
  EXPECT_EQ(produced.value, std::string(8 << 20, '\0'));
}

TEST_F(platformProcess, childThatStopsReadingIsNoErrorByItself) {
  const std::string input(8 << 20, 'x');
  const result<std::string> ignoring = runProcess({"true", {}, input, false});
  EXPECT_TRUE(ignoring) << ignoring.error;

  const result<std::string> firstByte = runProcess({"head", {"-c", "1"}, input, true});
  EXPECT_TRUE(firstByte) << firstByte.error;
  EXPECT_EQ(firstByte.value, "x");

  // The exit status still counts when the child gave up on its input.
  const result<std::string> failing = runProcess({"sh", {"-c", "exit 5"}, input, false});
  EXPECT_EQ(failing.error, "exit status 5");
}

TEST_F(platformProcess, childStandardErrorNeverReachesOurs) {
  testing::capturedDescriptor ourError(STDERR_FILENO);
  const result<std::string> outcome =
      runProcess({"sh", {"-c", "echo complaint >&2; echo result"}, std::nullopt, true});
  const std::string shown = ourError.finish();
  EXPECT_TRUE(outcome) << outcome.error;
  EXPECT_EQ(outcome.value, "result\n");
  EXPECT_EQ(shown, "");
}

TEST_F(platformProcess, unfedStreamsAreTheNullDevice) {
  if (!statusOf("/proc/self/fd").isDirectory) GTEST_SKIP() << "no /proc/self/fd here";
  const result<std::string> outcome =
      runProcess({"sh", {"-c", "readlink /proc/$$/fd/0 /proc/$$/fd/2"}, std::nullopt, true});
  EXPECT_TRUE(outcome) << outcome.error;
  EXPECT_EQ(outcome.value, "/dev/null\n/dev/null\n");
}

TEST_F(platformProcess, otherDescriptorsStayOutOfTheChild) {
  // Opened without O_CLOEXEC on purpose, as a library might.
  const int inherited = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(inherited, 0);
  const std::string fdPath = "/dev/fd/" + std::to_string(inherited);
  const result<std::string> outcome = runProcess({"sh", {"-c", "test -e " + fdPath}, {}, false});
  ::close(inherited);
  EXPECT_EQ(outcome.error, "exit status 1") << fdPath << " was open in the child";
}

TEST_F(platformProcess, childInheritsEnvironmentAndDefaultSignals) {
  ::setenv("TOVREL_PROCESS_TEST", "inherited value", 1);
  const result<std::string> environment =
      runProcess({"sh", {"-c", "printf %s \"$TOVREL_PROCESS_TEST\""}, std::nullopt, true});
  ::unsetenv("TOVREL_PROCESS_TEST");
  EXPECT_EQ(environment.value, "inherited value");

  // We ignore SIGPIPE and SIGXFSZ; a child must not, or "producer | head" pipelines in it never
  // stop, and its writes beyond the file-size limit fail where it expects to be ended.
  if (!statusOf("/proc/self/status").exists) GTEST_SKIP() << "no /proc/self/status here";
  const result<std::string> status =
      runProcess({"grep", {"^SigIgn:", "/proc/self/status"}, std::nullopt, true});
  ASSERT_TRUE(status) << status.error;
  const unsigned long long ignored =
      std::strtoull(status.value.substr(status.value.find('\t') + 1).c_str(), nullptr, 16);
  EXPECT_EQ(ignored & (1ULL << (SIGPIPE - 1)), 0U) << status.value;
  EXPECT_EQ(ignored & (1ULL << (SIGXFSZ - 1)), 0U) << status.value;
}

TEST_F(platformProcess, childRunsInASessionOfItsOwnWithoutTerminal) {
  // So an interruption can end its whole group, and it cannot read the user's terminal.
  if (!statusOf("/proc/self/stat").exists) GTEST_SKIP() << "no /proc/self/stat here";
  const result<std::string> stat = runProcess({"cat", {"/proc/self/stat"}, std::nullopt, true});
  ASSERT_TRUE(stat) << stat.error;
  const std::string pid = stat.value.substr(0, stat.value.find(' '));
  // After the command name: state, parent, process group, session, terminal.
  std::istringstream fields(stat.value.substr(stat.value.rfind(')') + 2));
  std::string state, parent, group, session, terminal;
  fields >> state >> parent >> group >> session >> terminal;
  EXPECT_EQ(parent, std::to_string(::getpid()));
  EXPECT_EQ(group, pid);
  EXPECT_EQ(session, pid);
  EXPECT_EQ(terminal, "0");
}

TEST_F(platformProcess, environmentDefaultsFillInWhatTheUserLeftUnset) {
  const auto seen = [] {
    processRequest request{"sh", {"-c", "printf %s \"${TOVREL_DEFAULT-unset}\""}, {}, true};
    request.environmentDefaults = {{"TOVREL_DEFAULT", "default"}};
    return runProcess(request).value;
  };
  {
    const testing::environmentSetting unset("TOVREL_DEFAULT", std::nullopt);
    EXPECT_EQ(seen(), "default");
  }
  for (const char* users : {"mine", ""}) {
    const testing::environmentSetting set("TOVREL_DEFAULT", std::string(users));
    EXPECT_EQ(seen(), users);
  }
  EXPECT_EQ(std::getenv("TOVREL_DEFAULT"), nullptr);  // our own environment is left alone
}

TEST_F(platformProcess, environmentOverridesTakeThePlaceOfOurs) {
  const testing::environmentSetting set("TOVREL_SET", std::string("ours"));
  const testing::environmentSetting gone("TOVREL_GONE", std::string("ours"));
  const testing::environmentSetting added("TOVREL_NEW", std::nullopt);
  const testing::environmentSetting defaulted("TOVREL_DEFAULTED", std::nullopt);
  const testing::environmentSetting kept("TOVREL_KEPT", std::string("kept"));
  processRequest request{"sh",
                         {"-c",
                          "printf '%s %s %s %s %s' \"$TOVREL_SET\" \"${TOVREL_GONE-unset}\" "
                          "\"$TOVREL_NEW\" \"${TOVREL_DEFAULTED-unset}\" \"$TOVREL_KEPT\""},
                         {},
                         true};
  request.environmentDefaults = {{"TOVREL_DEFAULTED", "a default loses"}};
  request.environmentOverrides = {{"TOVREL_SET", "theirs"},
                                  {"TOVREL_GONE", std::nullopt},
                                  {"TOVREL_NEW", "new"},
                                  {"TOVREL_DEFAULTED", std::nullopt}};
  EXPECT_EQ(runProcess(request).value, "theirs unset new unset kept");
  EXPECT_STREQ(std::getenv("TOVREL_SET"), "ours");  // our own environment is left alone
}

TEST_F(platformProcess, tooLongArgumentListIsReportedNotFatal) {
  const result<std::string> outcome = runProcess({"true", {std::string(4 << 20, 'a')}, {}, false});
  EXPECT_FALSE(outcome);
  EXPECT_EQ(outcome.error.rfind("fork/exec ", 0), 0U) << outcome.error;
  EXPECT_TRUE(outcome.error.ends_with("/true: argument list too long")) << outcome.error;
}

TEST_F(platformProcess, leavesNoDescriptorsOpenBehind) {
  if (!statusOf("/proc/self/fd").isDirectory) GTEST_SKIP() << "no /proc/self/fd here";
  const auto openCount = [] {
    const auto entries = std::filesystem::directory_iterator("/proc/self/fd");
    return std::distance(std::filesystem::begin(entries), std::filesystem::end(entries));
  };
  const auto before = openCount();
  const processRequest requests[] = {
      {"cat", {}, std::string("fed"), true},
      {"sh", {"-c", "kill -KILL $$"}, std::string(1 << 20, 'x'), true},
      {"tovrel-no-such-program", {}, std::string("x"), true},
      {"true", {std::string(4 << 20, 'a')}, std::string("x"), true},
  };
  for (const processRequest& request : requests) (void)runProcess(request);
  EXPECT_EQ(openCount(), before);
}

/// A directory made the only entry of $PATH, holding one runnable program and some look-alikes.
class platformSearchPath : public ::testing::Test {
 protected:
  void SetUp() override {
    writeFile("tool", "#!/bin/sh\necho tool ran\n", 0755);
    writeFile("plain", "#!/bin/sh\necho should not run\n", 0644);
    std::filesystem::create_directory(directory_ / "folder");
    ::chmod((directory_ / "folder").c_str(), 0755);
  }
  void writeFile(const std::string& name, const std::string& text, mode_t mode) {
    std::ofstream(directory_ / name) << text;
    ::chmod((directory_ / name).c_str(), mode);
  }

  testing::scratchDirectory directory_;
  testing::environmentSetting path_{"PATH", "/nonexistent:" + directory_.path()};
};

TEST_F(platformSearchPath, onlyExecutableFilesCount) {
  const struct {
    std::string program;
    bool found;
  } cases[] = {
      {"tool", true}, {"plain", false}, {"folder", false}, {"missing", false}, {"sh", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(isOnSearchPath(c.program), c.found) << c.program;
  }
}

TEST_F(platformSearchPath, runnerUsesTheSameLookup) {
  const result<std::string> ran = runProcess({"tool", {}, std::nullopt, true});
  EXPECT_TRUE(ran) << ran.error;
  EXPECT_EQ(ran.value, "tool ran\n");

  const result<std::string> plain = runProcess({"plain", {}, std::nullopt, true});
  EXPECT_EQ(plain.error, "exec: \"plain\": executable file not found in $PATH");
  EXPECT_EQ(plain.value, "");
}

// An empty element is not the current directory; a "." written out is.
TEST_F(platformSearchPath, emptyElementsAreNotTheCurrentDirectory) {
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(directory_.path());
  const struct {
    const char* path;
    bool found;
  } cases[] = {{"", false},
               {":/nonexistent", false},
               {"/nonexistent:", false},
               {"/nonexistent::/bin", false},
               {".", true},
               {"/nonexistent:.", true}};
  for (const auto& c : cases) {
    ::setenv("PATH", c.path, 1);
    EXPECT_EQ(isOnSearchPath("tool"), c.found) << '"' << c.path << '"';
  }
  std::filesystem::current_path(previous);
}

TEST_F(platformSearchPath, unsetPathFindsNothing) {
  ::unsetenv("PATH");
  EXPECT_FALSE(isOnSearchPath("tool"));
  EXPECT_EQ(runProcess({"tool", {}, std::nullopt, false}).error,
            "exec: \"tool\": executable file not found in $PATH");
}

}  // namespace
}  // namespace tovrel::platform
