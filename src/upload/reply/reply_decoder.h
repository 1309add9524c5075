#pragma once
// The reply body of the upload API decoded into its record.

#include <string_view>

#include "platform/result.h"
#include "record/api_result.h"

namespace tovrel {

/// Decodes one reply body into a fresh record: exact key match first, then a match without
/// regard to letter case; unknown keys ignored; null leaves a field empty; later duplicates win
/// and two "tpl" objects merge. Fails with the decoder's reason ("invalid reply: ...").
platform::result<apiResult> decodeReply(std::string_view body);

}  // namespace tovrel
