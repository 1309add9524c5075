// The Linux and macOS hand-offs against recording stand-ins for their programs.

#include "clipboard/unix_hand_off.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "clipboard/notification_text.h"
#include "test_support.h"

namespace tovrel {
namespace {

using testing::environmentSetting;
using testing::loggedMessages;
using testing::standIns;

const std::vector<std::string> notifyArguments = {std::string(notificationTitle),
                                                  std::string(notificationBody)};

std::vector<std::string> runCapturingLog(void (*handOff)(const std::string&),
                                         const std::string& text) {
  return loggedMessages([&] { handOff(text); });
}

struct choiceCase {
  const char* name;
  std::optional<std::string> waylandDisplay;
  std::vector<std::string> installed;
  std::string expectedProgram;  // empty: none is found
  std::vector<std::string> expectedArguments;
};

TEST(clipboardLinuxHandOff, takesTheFirstClipboardProgramFound) {
  const std::vector<std::string> all = {"wl-copy", "xclip", "xsel"};
  const std::vector<choiceCase> cases = {
      {"wayland session prefers wl-copy", "wayland-0", all, "wl-copy", {}},
      {"without wayland wl-copy is passed over",
       std::nullopt,
       all,
       "xclip",
       {"-selection", "clipboard"}},
      {"empty WAYLAND_DISPLAY is no wayland session",
       "",
       all,
       "xclip",
       {"-selection", "clipboard"}},
      {"wayland session without wl-copy uses xclip",
       "wayland-0",
       {"xclip", "xsel"},
       "xclip",
       {"-selection", "clipboard"}},
      {"xsel as the last choice", "wayland-0", {"xsel"}, "xsel", {"--clipboard", "--input"}},
      {"wl-copy alone outside wayland is not used", std::nullopt, {"wl-copy"}, "", {}},
  };
  for (const choiceCase& c : cases) {
    standIns programs;
    for (const std::string& name : c.installed) programs.add(name);
    programs.add("notify-send");
    const environmentSetting wayland("WAYLAND_DISPLAY", c.waylandDisplay);

    const std::vector<std::string> messages = runCapturingLog(linuxHandOff, "A\n\nB");

    for (const std::string& name : c.installed) {
      EXPECT_EQ(programs.ran(name), name == c.expectedProgram) << c.name << ": " << name;
    }
    if (c.expectedProgram.empty()) {
      EXPECT_FALSE(programs.ran("notify-send")) << c.name;
      EXPECT_EQ(messages.size(), 1u) << c.name;
      continue;
    }
    EXPECT_EQ(programs.argumentList(c.expectedProgram), c.expectedArguments) << c.name;
    EXPECT_EQ(programs.input(c.expectedProgram), "A\n\nB") << c.name;  // UTF-8, as it is
    EXPECT_EQ(programs.argumentList("notify-send"), notifyArguments) << c.name;
    EXPECT_TRUE(messages.empty()) << c.name;
  }
}

TEST(clipboardLinuxHandOff, noClipboardProgramIsOneLineNamingWhatWasLookedFor) {
  standIns programs;
  programs.add("notify-send");
  const environmentSetting wayland("WAYLAND_DISPLAY", "wayland-0");
  const std::vector<std::string> messages = runCapturingLog(linuxHandOff, "A");
  EXPECT_FALSE(programs.ran("notify-send"));
  EXPECT_EQ(messages, std::vector<std::string>{
                          "no clipboard program found: looked for wl-copy, xclip, xsel"});
}

TEST(clipboardLinuxHandOff, failingCopyIsReportedAndSuppressesTheNotification) {
  standIns programs;
  programs.add("xclip", 1);
  programs.add("notify-send");
  const environmentSetting wayland("WAYLAND_DISPLAY", std::nullopt);
  const std::vector<std::string> messages = runCapturingLog(linuxHandOff, "A");
  EXPECT_FALSE(programs.ran("notify-send"));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("xclip"), std::string::npos) << messages[0];
  EXPECT_NE(messages[0].find("exit status 1"), std::string::npos) << messages[0];
}

TEST(clipboardLinuxHandOff, missingNotifySendKeepsTheCopy) {
  standIns programs;
  programs.add("xsel");
  const environmentSetting wayland("WAYLAND_DISPLAY", std::nullopt);
  const std::vector<std::string> messages = runCapturingLog(linuxHandOff, "链接");
  EXPECT_EQ(programs.input("xsel"), "链接");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("exec: \"notify-send\": executable file not found"), std::string::npos)
      << messages[0];
}

TEST(clipboardLinuxHandOff, emptyTextRunsNothing) {
  standIns programs;
  programs.add("xclip");
  programs.add("notify-send");
  EXPECT_TRUE(runCapturingLog(linuxHandOff, "").empty());
  EXPECT_FALSE(programs.ran("xclip"));
  EXPECT_FALSE(programs.ran("notify-send"));
}

TEST(clipboardMacHandOff, copiesWithPbcopyAndNotifiesThroughOsascript) {
  standIns programs;
  programs.add("pbcopy");
  programs.add("osascript");
  const std::string links = "http://h/a&b|c<d>e^f\"g'.png\nhttp://h/链接.png";
  EXPECT_TRUE(runCapturingLog(macHandOff, links).empty());
  EXPECT_EQ(programs.input("pbcopy"), links);
  EXPECT_EQ(programs.argumentList("pbcopy"), std::vector<std::string>{});
  EXPECT_EQ(programs.argumentList("osascript"),
            (std::vector<std::string>{"-e",
                                      "display notification \"已复制到剪贴板\" with title "
                                      "\"上传成功\""}));
}

TEST(clipboardMacHandOff, bothProgramsReadTheTextAsUtf8WhateverLocaleTheyWouldHave) {
  struct localeCase {
    const char* name;
    std::optional<std::string> ctype;
    std::optional<std::string> all;
  };
  const std::vector<localeCase> cases = {
      {"started without a locale", std::nullopt, std::nullopt},
      {"another encoding of the user's", "fr_FR.ISO8859-1", std::nullopt},
      {"a locale for everything", std::nullopt, "C"},
  };
  for (const localeCase& c : cases) {
    standIns programs;
    const std::string record = "printf '%s|%s' \"$LC_CTYPE\" \"${LC_ALL-unset}\" > \"$0.locale\"";
    programs.add("pbcopy", {0, 0, record});
    programs.add("osascript", {0, 0, record});
    const environmentSetting ctype("LC_CTYPE", c.ctype);
    const environmentSetting all("LC_ALL", c.all);
    EXPECT_TRUE(runCapturingLog(macHandOff, "http://h/链接.png").empty()) << c.name;
    for (const char* program : {"pbcopy", "osascript"}) {
      EXPECT_EQ(programs.recorded(std::string(program) + ".locale"), "UTF-8|unset")
          << c.name << ": " << program;
    }
  }
}

TEST(clipboardMacHandOff, failingPbcopySuppressesTheNotification) {
  standIns programs;
  programs.add("pbcopy", 2);
  programs.add("osascript");
  const std::vector<std::string> messages = runCapturingLog(macHandOff, "A");
  EXPECT_FALSE(programs.ran("osascript"));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("exit status 2"), std::string::npos) << messages[0];
}

TEST(clipboardMacHandOff, emptyTextRunsNothing) {
  standIns programs;
  programs.add("pbcopy");
  programs.add("osascript");
  EXPECT_TRUE(runCapturingLog(macHandOff, "").empty());
  EXPECT_FALSE(programs.ran("pbcopy"));
}

}  // namespace
}  // namespace tovrel
