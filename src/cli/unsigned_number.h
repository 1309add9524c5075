#pragma once
#include <cstdint>
#include <string_view>

namespace tovrel {

enum class numberError { none, syntax, range };

/// Reads an unsigned 64-bit number: decimal, or 0x/0o/0b/leading-0 prefixed, with single
/// underscores between digits. On success `value` holds it.
numberError parseUnsigned64(std::string_view text, std::uint64_t& value);

}  // namespace tovrel
