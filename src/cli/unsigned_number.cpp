// Reading the value of -e/--expire: an unsigned 64-bit integer with an optional base prefix.
//
// The rules are those of an automatic-base unsigned reader: "0x"/"0X" hexadecimal, "0o"/"0O"
// octal, "0b"/"0B" binary (each only when at least one more character follows), otherwise a
// leading "0" octal, else decimal. Single underscores may separate digits or follow a prefix.
// Digits are read left to right; the first digit outside the base is a syntax error, the first
// overflow a range error, and the underscores are judged after all digits have been read.

#include "cli/unsigned_number.h"

#include <limits>
#include <string>

#include "base/ascii.h"
#include "base/number_text.h"

namespace tovrel {
namespace {

bool isDecimalDigit(char c) { return c >= '0' && c <= '9'; }

/// Whether the underscores of `text` (the whole value, prefix included) stand only between
/// digits or between a base prefix and a digit.
bool underscoresAllowed(std::string_view text) {
  char saw = '^';  // '^' start, '0' digit or prefix, '_' underscore, '!' anything else
  std::size_t i = 0;
  bool hex = false;
  if (text.size() >= 2 && text[0] == '0' &&
      (asciiLower(text[1]) == 'b' || asciiLower(text[1]) == 'o' || asciiLower(text[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = asciiLower(text[1]) == 'x';
  }
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (isDecimalDigit(c) || (hex && asciiLower(c) >= 'a' && asciiLower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

}  // namespace

numberError parseUnsigned64(std::string_view text, std::uint64_t& value) {
  if (text.empty()) return numberError::syntax;

  std::string_view digits = text;
  unsigned base = 10;
  if (text[0] == '0') {
    const char marker = text.size() >= 3 ? asciiLower(text[1]) : '\0';
    base = marker == 'b' ? 2 : marker == 'x' ? 16 : 8;
    digits.remove_prefix(marker == 'b' || marker == 'o' || marker == 'x' ? 2 : 1);
  }

  // The underscores are skipped while reading and judged afterwards; a plain "0" is octal zero.
  std::string bare;
  for (const char c : digits) {
    if (c != '_') bare += c;
  }
  std::uint64_t n = 0;
  if (!bare.empty()) {
    const numberError error = readDigits(bare, base, std::numeric_limits<std::uint64_t>::max(), n);
    if (error != numberError::none) return error;
  }
  if (bare.size() != digits.size() && !underscoresAllowed(text)) return numberError::syntax;
  value = n;
  return numberError::none;
}

}  // namespace tovrel
