// The Windows hand-off: the copy text goes to `clip`, then a toast reports the copy.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "clipboard/auto_copy.h"
#include "clipboard/hand_off.h"
#include "platform/log.h"
#include "platform/platform.h"
#include "upload/file_predicates.h"

namespace tovrel {

namespace {

constexpr char32_t replacementCharacter = 0xFFFD;

/// Decodes the UTF-8 sequence at `text[at]`, advancing `at` past it. A malformed sequence (bad
/// lead or continuation byte, overlong form, surrogate, beyond U+10FFFF) yields U+FFFD and
/// advances by one byte.
char32_t nextCodePoint(std::string_view text, std::size_t& at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned lead = byte(at);
  std::size_t length = 1;
  char32_t value = 0;
  char32_t smallest = 0;
  if (lead < 0x80) {
    ++at;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, smallest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, smallest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, smallest = 0x10000;
  } else {
    ++at;
    return replacementCharacter;
  }
  if (at + length > text.size()) {
    ++at;
    return replacementCharacter;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) {
      ++at;
      return replacementCharacter;
    }
    value = (value << 6) | (byte(at + i) & 0x3F);
  }
  if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    ++at;
    return replacementCharacter;
  }
  at += length;
  return value;
}

void appendUtf16le(std::string& out, char32_t unit) {
  out += static_cast<char>(unit & 0xFF);
  out += static_cast<char>((unit >> 8) & 0xFF);
}

void appendCodePoint(std::string& out, char32_t codePoint) {
  if (codePoint < 0x10000) {
    appendUtf16le(out, codePoint);
    return;
  }
  const char32_t offset = codePoint - 0x10000;
  appendUtf16le(out, 0xD800 + (offset >> 10));
  appendUtf16le(out, 0xDC00 + (offset & 0x3FF));
}

/// Deletes the script file when the hand-off ends, however it ends; a failed deletion is
/// ignored, as nothing more can be done about it.
struct scriptFileGuard {
  explicit scriptFileGuard(std::string createdPath) : path(std::move(createdPath)) {}
  scriptFileGuard(const scriptFileGuard&) = delete;
  scriptFileGuard& operator=(const scriptFileGuard&) = delete;
  ~scriptFileGuard() {
    if (path.empty()) return;
    std::string ignored;
    platform::removeFile(path, ignored);
  }

  const std::string path;  // empty when no file was made
};

}  // namespace

std::string clipInput(std::string_view copyText) {
  std::string out = "\xFF\xFE";
  out.reserve(2 + copyText.size() * 2);
  std::size_t at = 0;
  while (at < copyText.size()) {
    const char32_t codePoint = nextCodePoint(copyText, at);
    if (codePoint == U'\n') appendCodePoint(out, U'\r');
    appendCodePoint(out, codePoint);
  }
  return out;
}

void windowsHandOff(const std::string& copyText) {
  if (copyText.empty()) return;

  const platform::processOutcome copied = platform::runProcess({"clip", {}, clipInput(copyText)});
  if (!copied.succeeded) {
    logLine("copy to the clipboard with clip failed: " + copied.error);
    return;
  }

  const scriptFileGuard script{genTmpPS1()};
  if (!isFile(script.path)) return;
  const platform::processOutcome shown =
      platform::runProcess({"powershell",
                            {"-ExecutionPolicy", "Unrestricted", script.path,
                             std::string(notificationTitle), std::string(notificationBody)},
                            std::nullopt});
  if (!shown.succeeded) logLine("show the notification with powershell failed: " + shown.error);
}

}  // namespace tovrel
