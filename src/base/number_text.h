#pragma once
// Numbers written as text: the one reader of digits that every decimal field and the base-prefixed
// reader of -e/--expire share.

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace tovrel {

enum class numberError { none, syntax, range };

/// Reads `digits` in `base` (2 to 36; letters of either case stand for 10 and up) as a number no
/// larger than `limit`. Digits are read left to right: the first character that is not a digit
/// of the base is a `syntax` error, the first value above `limit` a `range` error, and empty text
/// is a `syntax` error. On success `value` holds the number; otherwise it is left alone.
numberError readDigits(std::string_view digits, unsigned base, std::uint64_t limit,
                       std::uint64_t& value);

/// `text` as a decimal number no larger than `limit`: one or more ASCII digits and nothing else
/// (no sign, no blank); nothing when it is anything else.
std::optional<std::uint64_t> decimalNumber(
    std::string_view text, std::uint64_t limit = std::numeric_limits<std::uint64_t>::max());

}  // namespace tovrel
