// The Linux and macOS hand-offs: a clipboard program fed UTF-8 text, then a notification.

#include "clipboard/unix_hand_off.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "clipboard/notification_text.h"
#include "platform/environment.h"
#include "platform/log.h"
#include "platform/process.h"

namespace tovrel {

namespace {

struct command {
  std::string program;
  std::vector<std::string> arguments;
  std::vector<std::pair<std::string, std::optional<std::string>>> environment = {};
};

// pbcopy and osascript read their text in the encoding of the locale, which a program started
// from the Dock or Finder does not have, and a user's may be another: either way every character
// beyond ASCII would come out garbled, as the text is always UTF-8. LC_ALL would outweigh the
// setting, so it goes.
const std::vector<std::pair<std::string, std::optional<std::string>>> utf8Locale = {
    {"LC_CTYPE", "UTF-8"}, {"LC_ALL", std::nullopt}};

/// Runs `copy` with the text on its standard input, then `notify`; a failed copy is reported
/// and suppresses the notification.
void copyThenNotify(const command& copy, const std::string& copyText, const command& notify) {
  const platform::result<std::string> copied =
      platform::runProcess({copy.program, copy.arguments, copyText, false, {}, copy.environment});
  if (!copied) {
    logLine("copy to the clipboard with " + copy.program + " failed: " + copied.error);
    return;
  }
  const platform::result<std::string> shown = platform::runProcess(
      {notify.program, notify.arguments, std::nullopt, false, {}, notify.environment});
  if (!shown) {
    logLine("show the notification with " + notify.program + " failed: " + shown.error);
  }
}

/// The first clipboard program found: wl-copy only in a Wayland session, then the X11 ones.
/// `lookedFor` lists the names tried, for the message when none is found.
std::optional<command> findLinuxCopyProgram(std::string& lookedFor) {
  const std::optional<std::string> wayland = platform::environmentVariable("WAYLAND_DISPLAY");
  std::vector<command> candidates;
  if (wayland && !wayland->empty()) candidates.push_back({"wl-copy", {}});
  candidates.push_back({"xclip", {"-selection", "clipboard"}});
  candidates.push_back({"xsel", {"--clipboard", "--input"}});
  for (const command& candidate : candidates) {
    if (platform::isOnSearchPath(candidate.program)) return candidate;
    lookedFor += (lookedFor.empty() ? "" : ", ") + candidate.program;
  }
  return std::nullopt;
}

}  // namespace

void linuxHandOff(const std::string& copyText) {
  if (copyText.empty()) return;
  std::string lookedFor;
  const std::optional<command> copy = findLinuxCopyProgram(lookedFor);
  if (!copy) {
    logLine("no clipboard program found: looked for " + lookedFor);
    return;
  }
  copyThenNotify(*copy, copyText,
                 {"notify-send", {std::string(notificationTitle), std::string(notificationBody)}});
}

void macHandOff(const std::string& copyText) {
  if (copyText.empty()) return;
  // Both texts are fixed and free of quotation marks and backslashes, so the AppleScript needs
  // no escaping; it travels as one argument, never through a shell.
  const std::string script = "display notification \"" + std::string(notificationBody) +
                             "\" with title \"" + std::string(notificationTitle) + "\"";
  copyThenNotify({"pbcopy", {}, utf8Locale}, copyText, {"osascript", {"-e", script}, utf8Locale});
}

}  // namespace tovrel
