#pragma once
#include <string>
#include <vector>

#include "platform/console.h"
#include "record/api_result.h"

namespace tovrel {

/// Prints the results in the named style: "default", "typora", "line", "empty", or any other
/// name as a Python module run with "python -m NAME JSON". Never ends the process; says what
/// became of the output, which a failing module leaves unwritten (its diagnostic is logged).
platform::outputWrite printResults(const std::vector<apiResult>& results, const std::string& style);

}  // namespace tovrel
