// The first stage of an upload run: the checks that refuse an invocation that cannot upload,
// the environment fallback for the address and the token, and the address normalisation.

#include "cli/invocation.h"

namespace tovrel {
namespace {

// Completes, checks and normalises the settings of an upload run. withEnvironmentDefaults has to
// come before checkInvocation, which otherwise refuses a run whose address is set only in the
// environment. normaliseApiUrl belongs after the check, because it turns even an empty address
// into a non-empty one.
constexpr std::string_view apiUrlVariable = "lumvo_cli_apiurl";
constexpr std::string_view apiTokenVariable = "lumvo_cli_apitoken";
constexpr std::string_view uploadPath = "/api/upload";

bool isValidCopyKind(const std::string& copy) {
  return copy.empty() || copy == "url" || copy == "md" || copy == "rst";
}

}  // namespace

cliOptions withEnvironmentDefaults(cliOptions options, const platform::environmentLookup& lookup) {
  // An address given as an empty value counts as missing too.
  if (options.apiUrl.empty()) options.apiUrl = lookup(std::string(apiUrlVariable)).value_or("");
  if (options.apiToken.empty()) {
    options.apiToken = lookup(std::string(apiTokenVariable)).value_or("");
  }
  return options;
}

invocationVerdict checkInvocation(const cliOptions& options,
                                  const std::vector<std::string>& files) {
  // The order decides which refusal is reported: with neither file nor address it is noFile.
  if (files.empty()) return invocationVerdict::noFile;
  if (!isValidCopyKind(options.copy)) return invocationVerdict::badCopyKind;
  if (options.apiUrl.empty()) return invocationVerdict::noApiUrl;
  return invocationVerdict::proceed;
}

std::string_view refusalMessage(invocationVerdict verdict) {
  switch (verdict) {
    case invocationVerdict::noFile:
      return "Please choose file to upload";
    case invocationVerdict::badCopyKind:
      return "No valid copy option";
    case invocationVerdict::noApiUrl:
      return "No valid lumvo api url";
    case invocationVerdict::proceed:
      break;
  }
  return {};
}

std::string normaliseApiUrl(std::string apiUrl) {
  if (!apiUrl.starts_with("http")) apiUrl.insert(0, "http://");
  if (!apiUrl.ends_with(uploadPath)) {
    while (!apiUrl.empty() && apiUrl.back() == '/') apiUrl.pop_back();
    apiUrl += uploadPath;
  }
  return apiUrl;
}

}  // namespace tovrel
