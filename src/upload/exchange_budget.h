#pragma once
// How many exchanges may be open at once: within the process's descriptor limit, and never more
// than one HTTP/2 connection carries as streams, so that a batch to one origin over HTTP/2 shares
// a single connection instead of libcurl opening more as the first one fills up.

#include <cstddef>

namespace tovrel {

/// The streams the driver lets libcurl open on one HTTP/2 connection, and so the most exchanges
/// open at once. Servers commonly allow 100 or more (nginx 128).
constexpr std::size_t streamsPerConnection = 100;

/// The most exchanges to have open at once when the process may hold `descriptorLimit`
/// descriptors and `workers` worker threads each hold at most one file open: at least one, at
/// most `streamsPerConnection`.
std::size_t exchangesAtOnce(std::size_t descriptorLimit, std::size_t workers);

}  // namespace tovrel
