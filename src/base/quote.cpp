// The %q form of a value in the grammar's error texts: double quotes around it, backslash
// escapes for what cannot stand as it is.

#include "base/quote.h"

#include <utf8proc.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/hex.h"

namespace tovrel {
namespace {

/// Letters, marks, numbers, punctuation and symbols, and the ASCII space. Other spaces,
/// controls, format characters, surrogates, private use and unassigned code points are not.
bool isPrintable(utf8proc_int32_t codePoint) {
  if (codePoint == 0x20) return true;
  switch (utf8proc_category(codePoint)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM:
    case UTF8PROC_CATEGORY_SC:
    case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

/// The letter of the short escape of bell, backspace, form feed, line feed, carriage return,
/// tab and vertical tab; '\0' for every other character.
char namedEscapeLetter(utf8proc_int32_t codePoint) {
  constexpr std::string_view controls = "\a\b\f\n\r\t\v";
  constexpr std::string_view letters = "abfnrtv";
  if (codePoint <= 0 || codePoint >= 0x20) return '\0';
  const std::size_t at = controls.find(static_cast<char>(codePoint));
  return at == std::string_view::npos ? '\0' : letters[at];
}

/// Backslash, `marker` and the low `digitCount` hexadecimal digits of `number`.
void appendHexEscape(std::string& out, char marker, std::uint32_t number, int digitCount) {
  out += '\\';
  out += marker;
  for (int shift = 4 * (digitCount - 1); shift >= 0; shift -= 4) {
    out += lowerHexDigits[(number >> shift) & 0xF];
  }
}

void appendEscaped(std::string& out, utf8proc_int32_t codePoint, std::string_view encoded,
                   bool quoted) {
  if (quoted && (codePoint == '"' || codePoint == '\\')) {
    out += '\\';
    out += static_cast<char>(codePoint);
    return;
  }
  if (isPrintable(codePoint)) {
    out += encoded;
    return;
  }
  if (const char letter = namedEscapeLetter(codePoint); letter != '\0') {
    out += '\\';
    out += letter;
    return;
  }
  const auto number = static_cast<std::uint32_t>(codePoint);
  if (codePoint < ' ' || codePoint == 0x7F) {
    appendHexEscape(out, 'x', number, 2);
  } else if (codePoint < 0x10000) {
    appendHexEscape(out, 'u', number, 4);
  } else {
    appendHexEscape(out, 'U', number, 8);
  }
}

// Appends `text` with every character that cannot stand as it is escaped; within quotes the
// quote and the backslash are escaped too.
void appendText(std::string& out, std::string_view text, bool quoted) {
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  std::size_t at = 0;
  while (at < text.size()) {
    utf8proc_int32_t codePoint = -1;
    const utf8proc_ssize_t width =
        utf8proc_iterate(bytes + at, static_cast<utf8proc_ssize_t>(text.size() - at), &codePoint);
    if (width <= 0 || codePoint < 0) {
      // Not valid UTF-8 here: this one byte is escaped, and decoding resumes at the next.
      appendHexEscape(out, 'x', bytes[at], 2);
      ++at;
      continue;
    }
    const auto size = static_cast<std::size_t>(width);
    appendEscaped(out, codePoint, text.substr(at, size), quoted);
    at += size;
  }
}

}  // namespace

std::string quoteValue(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  appendText(out, text, true);
  out += '"';
  return out;
}

std::string escapeUnprintable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  appendText(out, text, false);
  return out;
}

}  // namespace tovrel
