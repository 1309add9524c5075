#pragma once
#include <cstdint>
#include <string_view>

#include "base/number_text.h"

namespace tovrel {

/// Reads an unsigned 64-bit number: decimal, or 0x/0X hexadecimal, 0o/0O octal, 0b/0B binary
/// (a prefix counts only with at least one more character after it), or octal after a plain
/// leading 0; single underscores may separate digits or follow a prefix; no sign. On success
/// `value` holds it and the result is `none`; otherwise `value` is left alone and the result is
/// `syntax` (reason "parse error") or `range` (above 2^64-1, "value out of range").
numberError parseUnsigned64(std::string_view text, std::uint64_t& value);

}  // namespace tovrel
