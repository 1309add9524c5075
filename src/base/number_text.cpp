#include "base/number_text.h"

#include "base/ascii.h"

namespace tovrel {
namespace {

/// The value of `c` as a digit of any base up to 36, or 36 when it is no digit at all.
unsigned digitValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  const char lower = asciiLower(c);
  if (lower >= 'a' && lower <= 'z') return static_cast<unsigned>(lower - 'a') + 10;
  return 36;
}

}  // namespace

numberError readDigits(std::string_view digits, unsigned base, std::uint64_t limit,
                       std::uint64_t& value) {
  if (digits.empty()) return numberError::syntax;
  std::uint64_t n = 0;
  for (const char c : digits) {
    const unsigned digit = digitValue(c);
    if (digit >= base) return numberError::syntax;
    // n * base + digit > limit, written so that nothing overflows.
    if (digit > limit || n > (limit - digit) / base) return numberError::range;
    n = n * base + digit;
  }
  value = n;
  return numberError::none;
}

std::optional<std::uint64_t> decimalNumber(std::string_view text, std::uint64_t limit) {
  std::uint64_t value = 0;
  if (readDigits(text, 10, limit, value) != numberError::none) return std::nullopt;
  return value;
}

}  // namespace tovrel
