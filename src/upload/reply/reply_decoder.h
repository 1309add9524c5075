#pragma once
#include <string>
#include <string_view>

#include "record/api_result.h"

namespace tovrel {

struct decodedReply {
  bool ok = false;
  apiResult record;
  std::string error;  // the decoder's reason when !ok
};

/// Decodes one reply body into a fresh record: exact key match first, then a match without
/// regard to letter case; unknown keys ignored; null leaves a field empty; later duplicates win
/// and two "tpl" objects merge.
decodedReply decodeReply(std::string_view body);

}  // namespace tovrel
