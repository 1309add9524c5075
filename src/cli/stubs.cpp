// Placeholder definitions, replaced as the command line is built.
#include "cli/build_info.h"
#include "cli/grammar.h"
#include "cli/help.h"
#include "cli/invocation.h"
namespace tovrel {
// Gives the command-line functions fixed results whatever the arguments: empty texts, a parse
// result whose ok is false and the verdict noFile, while normaliseApiUrl hands its address back
// unchanged and usage writes nothing.
const char* const cliVersion = "0.5.0";
std::string infoText() { return {}; }
std::string helpText() { return {}; }
void usage() {}
parsedCommandLine parseCommandLine(const std::vector<std::string>&) { return {}; }
invocationVerdict checkInvocation(cliOptions&, const std::vector<std::string>&) { return invocationVerdict::noFile; }
std::string_view refusalMessage(invocationVerdict) { return {}; }
std::string normaliseApiUrl(std::string apiUrl) { return apiUrl; }
}  // namespace tovrel
