// The output styles: JSON, the address lists, nothing, or a Python module that formats the
// JSON text itself.

#include "output/output_style.h"

#include "base/address_text.h"
#include "output/json_writer.h"
#include "platform/console.h"
#include "platform/log.h"
#include "platform/process.h"

namespace tovrel {
namespace {

/// One line per successful record. An address the server sent with control characters in it
/// is printed with them percent-encoded: raw, they could rewrite the terminal, and a line
/// break would make two addresses of one, out of step with the files.
std::string successfulAddresses(const std::vector<apiResult>& results) {
  std::string out;
  for (const apiResult& record : results) {
    if (isSuccessful(record)) {
      out += printableAddress(record.Src);
      out += '\n';
    }
  }
  return out;
}

/// Runs "python -m MODULE JSON" and prints what the module wrote, or logs why it failed.
platform::outputWrite printThroughModule(const std::vector<apiResult>& results,
                                         const std::string& module) {
  platform::processRequest request;
  request.program = "python";
  request.arguments = {"-m", module, resultsJson(results)};
  request.captureOutput = true;
  // Python writes a pipe in the system's code page on Windows; the output is read as UTF-8.
  request.environmentDefaults = {{"PYTHONUTF8", "1"}};
  const platform::result<std::string> outcome = platform::runProcess(request);
  if (!outcome) {
    logLine("output module " + module + " failed: " + outcome.error);
    return {};
  }
  return platform::writeStdout(outcome.value + "\n");
}

}  // namespace

platform::outputWrite printResults(const std::vector<apiResult>& results,
                                   const std::string& style) {
  if (style == "default") return platform::writeStdout(resultsJson(results) + "\n");
  if (style == "typora") {
    return platform::writeStdout("Upload Success:\n" + successfulAddresses(results));
  }
  if (style == "line") return platform::writeStdout(successfulAddresses(results));
  // Prints nothing on purpose: the caller only wants the copy stage.
  if (style == "empty") return {};
  return printThroughModule(results, style);
}

}  // namespace tovrel
