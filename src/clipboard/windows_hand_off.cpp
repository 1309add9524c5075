// The Windows hand-off: the copy text goes to `clip`, then a toast reports the copy.

#include "clipboard/windows_hand_off.h"

#include <string>
#include <string_view>
#include <utility>

#include "base/utf8.h"
#include "clipboard/notification_text.h"
#include "clipboard/toast_file.h"
#include "platform/files.h"
#include "platform/interruption.h"
#include "platform/log.h"
#include "platform/process.h"

namespace tovrel {

namespace {

/// Appends the code units as little-endian byte pairs.
void appendUtf16le(std::string& out, std::u16string_view units) {
  for (const char16_t unit : units) {
    out += static_cast<char>(unit & 0xFF);
    out += static_cast<char>((unit >> 8) & 0xFF);
  }
}

/// Deletes the script file when the hand-off ends, however it ends, also when the user
/// interrupts the program; a failed deletion is ignored, as nothing more can be done about it.
struct scriptFileGuard {
  explicit scriptFileGuard(std::string createdPath) : path(std::move(createdPath)) {
    if (!path.empty()) platform::removeOnInterruption(path);
  }
  scriptFileGuard(const scriptFileGuard&) = delete;
  scriptFileGuard& operator=(const scriptFileGuard&) = delete;
  ~scriptFileGuard() {
    if (path.empty()) return;
    (void)platform::removeFile(path);
    platform::stopRemovingOnInterruption(path);
  }

  const std::string path;  // empty when no file was made
};

}  // namespace

std::string clipInput(std::string_view copyText) {
  // Invalid bytes become U+FFFD, one for each.
  std::u16string units;
  units.reserve(copyText.size());
  std::size_t at = 0;
  char32_t previous = 0;
  while (at < copyText.size()) {
    const utf8Sequence next = decodeUtf8(copyText, at);
    // A bare line feed becomes CR LF; one that already follows a carriage return stays alone.
    if (next.codePoint == U'\n' && previous != U'\r') appendUtf16(units, U'\r');
    appendUtf16(units, next.codePoint);
    previous = next.codePoint;
    at += next.length;
  }
  std::string out = "\xFF\xFE";
  out.reserve(2 + units.size() * 2);
  appendUtf16le(out, units);
  return out;
}

void windowsHandOff(const std::string& copyText) {
  if (copyText.empty()) return;

  const platform::result<std::string> copied =
      platform::runProcess({"clip", {}, clipInput(copyText)});
  if (!copied) {
    logLine("copy to the clipboard with clip failed: " + copied.error);
    return;
  }

  const scriptFileGuard script{genTmpPS1()};
  if (!platform::isFile(script.path)) return;
  // "-File" makes the path one argument whatever it holds; without it Windows PowerShell joins
  // the remaining arguments into command text, and a blank in the temporary directory's path
  // ("C:\Users\first last\...") splits the path into a command and its arguments.
  // "-NoProfile" keeps the user's profile scripts out: they slow every notification down and
  // may print or fail.
  const platform::result<std::string> shown =
      platform::runProcess({"powershell",
                            {"-NoProfile", "-ExecutionPolicy", "Unrestricted", "-File", script.path,
                             std::string(notificationTitle), std::string(notificationBody)},
                            std::nullopt});
  if (!shown) logLine("show the notification with powershell failed: " + shown.error);
}

}  // namespace tovrel
