#pragma once
// The checks that refuse an upload run that cannot work, the options the environment completes,
// and the address normalisation.

#include <string>
#include <string_view>
#include <vector>

#include "cli/options.h"
#include "platform/environment.h"

namespace tovrel {

enum class invocationVerdict { proceed, noFile, badCopyKind, noApiUrl };

/// `options` with a missing address and token taken from the environment variables
/// lumvo_cli_apiurl and lumvo_cli_apitoken, read through `lookup`.
cliOptions withEnvironmentDefaults(cliOptions options, const platform::environmentLookup& lookup);

/// Checks an upload invocation in order, its options as the environment completed them.
invocationVerdict checkInvocation(const cliOptions& options, const std::vector<std::string>& files);

/// The message printed for a refused invocation, without line breaks.
std::string_view refusalMessage(invocationVerdict verdict);

/// Puts "http://" in front unless the address begins with "http", and makes it end with
/// "/api/upload".
std::string normaliseApiUrl(std::string apiUrl);

}  // namespace tovrel
