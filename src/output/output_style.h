#pragma once
#include <string>
#include <vector>

#include "upload/api_result.h"

namespace tovrel {

/// Prints the results in the named style: "default", "typora", "line", "empty", or any other
/// name as a Python module run with "python -m NAME JSON". Never ends the process.
void printResults(const std::vector<apiResult>& results, const std::string& style);

}  // namespace tovrel
