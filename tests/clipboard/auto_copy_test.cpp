// autoCopy hands the text to the hand-off of the system the program was built for.

#include "clipboard/auto_copy.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "base/build_facts.h"
#include "test_support.h"

namespace tovrel {
namespace {

using testing::environmentSetting;
using testing::scratchDirectory;
using testing::standIns;

const std::map<std::string, std::string> copyProgramOf = {
    {"windows", "clip"}, {"linux", "xclip"}, {"darwin", "pbcopy"}};

TEST(clipboardAutoCopy, usesOnlyTheHandOffOfTheTargetSystem) {
  ASSERT_TRUE(copyProgramOf.count(targetSystem)) << targetSystem;
  standIns programs;
  for (const auto& [system, program] : copyProgramOf) programs.add(program);
  // Gives a hand-off that goes on to notify a program to find; whether it ran is not checked.
  for (const char* notifier : {"powershell", "notify-send", "osascript"}) programs.add(notifier);
  const scratchDirectory tmp;
  const environmentSetting tmpdir("TMPDIR", tmp.path());
  // Unset, so that xclip is the first choice of the Linux hand-off rather than wl-copy.
  const environmentSetting wayland("WAYLAND_DISPLAY", std::nullopt);

  autoCopy("A");

  for (const auto& [system, program] : copyProgramOf) {
    // Checks both directions: the target's program ran and the others did not.
    EXPECT_EQ(programs.ran(program), system == targetSystem) << program;
  }
}

TEST(clipboardAutoCopy, emptyTextRunsNothing) {
  standIns programs;
  for (const auto& [system, program] : copyProgramOf) programs.add(program);
  autoCopy("");
  for (const auto& [system, program] : copyProgramOf) EXPECT_FALSE(programs.ran(program));
}

}  // namespace
}  // namespace tovrel
