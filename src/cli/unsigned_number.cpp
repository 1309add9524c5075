// Reading the value of -e/--expire: an unsigned 64-bit integer with an optional base prefix.
//
// The rules are those of an automatic-base unsigned reader: "0x"/"0X" hexadecimal, "0o"/"0O"
// octal, "0b"/"0B" binary (each only when at least one more character follows), otherwise a
// leading "0" octal, else decimal. Single underscores may separate digits or follow a prefix.
// Digits are read left to right; the first digit outside the base is a syntax error, the first
// overflow a range error, and the underscores are judged after all digits have been read.

#include "cli/unsigned_number.h"

#include <limits>

#include "base/ascii.h"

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
    if (marker == 'b') {
      base = 2;
      digits.remove_prefix(2);
    } else if (marker == 'o') {
      base = 8;
      digits.remove_prefix(2);
    } else if (marker == 'x') {
      base = 16;
      digits.remove_prefix(2);
    } else {
      base = 8;
      digits.remove_prefix(1);
    }
  }

  constexpr std::uint64_t maxValue = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t cutoff = maxValue / base + 1;  // the smallest n for which n*base overflows
  std::uint64_t n = 0;
  bool underscores = false;
  for (const char c : digits) {
    unsigned digit = 0;
    if (c == '_') {
      underscores = true;
      continue;
    }
    if (isDecimalDigit(c)) {
      digit = static_cast<unsigned>(c - '0');
    } else if (asciiLower(c) >= 'a' && asciiLower(c) <= 'z') {
      digit = static_cast<unsigned>(asciiLower(c) - 'a') + 10;
    } else {
      return numberError::syntax;
    }
    if (digit >= base) return numberError::syntax;
    if (n >= cutoff) return numberError::range;
    n *= base;
    const std::uint64_t sum = n + digit;
    if (sum < n) return numberError::range;
    n = sum;
  }
  if (underscores && !underscoresAllowed(text)) return numberError::syntax;
  value = n;
  return numberError::none;
}

}  // namespace tovrel
