#pragma once
// How many exchanges may be open at once within the process's descriptor limit.

#include <cstddef>

namespace tovrel {

/// The most exchanges to have open at once when the process may hold `descriptorLimit`
/// descriptors and `workers` worker threads each hold at most one file open; at least one.
std::size_t exchangesAtOnce(std::size_t descriptorLimit, std::size_t workers);

}  // namespace tovrel
