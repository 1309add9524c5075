#include "upload/exchange_budget.h"

#include <algorithm>

namespace tovrel {

namespace {

// An exchange holds its socket and, while a host name is being resolved, the resolver's pair.
constexpr std::size_t descriptorsPerExchange = 3;
// The standard streams, the multi handle's wake-up pair, temporary files and the libraries'
// own descriptors.
constexpr std::size_t reservedDescriptors = 32;

}  // namespace

std::size_t exchangesAtOnce(std::size_t descriptorLimit, std::size_t workers) {
  const std::size_t kept = reservedDescriptors + workers;
  if (descriptorLimit < kept + 2 * descriptorsPerExchange) return 1;
  return std::min((descriptorLimit - kept) / descriptorsPerExchange, streamsPerConnection);
}

}  // namespace tovrel
