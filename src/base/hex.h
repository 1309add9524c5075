#pragma once
// Hexadecimal digits: the two digit tables, the value of one digit and whether a byte is one.

#include <string_view>

namespace tovrel {

inline constexpr std::string_view upperHexDigits = "0123456789ABCDEF";
inline constexpr std::string_view lowerHexDigits = "0123456789abcdef";

/// The value of the hexadecimal digit `c` (either case), or -1 when `c` is none.
constexpr int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/// Whether `c` is a hexadecimal digit of either case.
constexpr bool isHexDigit(char c) { return hexDigitValue(c) >= 0; }

}  // namespace tovrel
