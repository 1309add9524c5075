#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "record/api_result.h"

namespace tovrel {

/// The result list as one line of JSON: an array of objects with the keys code, msg, filename,
/// sender, api, src, tpl in that order; HTML-sensitive characters escaped; tpl null or sorted.
std::string resultsJson(const std::vector<apiResult>& results);

/// Appends `text` as a JSON string with the same escaping rules.
void appendJsonString(std::string& out, std::string_view text);

}  // namespace tovrel
