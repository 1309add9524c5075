#include "upload/http/connection_goaways.h"

#include <algorithm>

namespace tovrel {

void noteGoaway(connectionGoaways& goaways, long connection, std::uint32_t lastStream) {
  const auto [known, added] = goaways.lastStream.try_emplace(connection, lastStream);
  if (!added) known->second = std::min(known->second, lastStream);
}

bool isBeyondGoaway(const connectionGoaways& goaways, const http2StreamPlace& place) {
  const auto known = goaways.lastStream.find(place.connection);
  return known != goaways.lastStream.end() && place.stream > known->second;
}

}  // namespace tovrel
