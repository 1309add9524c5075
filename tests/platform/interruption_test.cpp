// Files registered for removal on interruption: deleted when a signal ends the program, kept
// when they were taken off again, and the program still ends by that signal.

#include "platform/interruption.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace tovrel {
namespace {

struct interruptionCase {
  const char* name;
  int signalNumber;
  bool stillRegistered;
};

TEST(platformInterruption, registeredFilesGoAndTheSignalStillEndsTheProgram) {
  const std::vector<interruptionCase> cases = {
      {"Ctrl+C", SIGINT, true},
      {"termination request", SIGTERM, true},
      {"hang-up", SIGHUP, true},
      {"taken off again", SIGINT, false},
  };
  for (const interruptionCase& c : cases) {
    testing::scratchDirectory scratch;
    const std::string script = scratch / "123456789.ps1";
    const std::string other = scratch / "other.ps1";
    std::ofstream(script) << "script";
    std::ofstream(other) << "other";
    EXPECT_EXIT(
        {
          platform::removeOnInterruption(other);
          platform::removeOnInterruption(script);
          platform::stopRemovingOnInterruption(other);
          if (!c.stillRegistered) platform::stopRemovingOnInterruption(script);
          ::raise(c.signalNumber);
        },
        ::testing::KilledBySignal(c.signalNumber), "")
        << c.name;
    EXPECT_EQ(std::filesystem::exists(script), !c.stillRegistered) << c.name;
    EXPECT_TRUE(std::filesystem::exists(other)) << c.name;
  }
}

}  // namespace
}  // namespace tovrel
