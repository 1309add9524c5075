// The output styles: JSON, the address lists, nothing, or a Python module that formats the
// JSON text itself.

#include "output/output_style.h"

#include "output/json_writer.h"
#include "platform/console.h"
#include "platform/log.h"
#include "platform/process.h"

namespace tovrel {
namespace {

std::string successfulAddresses(const std::vector<apiResult>& results) {
  std::string out;
  for (const apiResult& record : results) {
    if (isSuccessful(record)) {
      out += record.Src;
      out += '\n';
    }
  }
  return out;
}

/// Runs "python -m MODULE JSON" and prints what the module wrote, or logs why it failed.
void printThroughModule(const std::vector<apiResult>& results, const std::string& module) {
  platform::processRequest request;
  request.program = "python";
  request.arguments = {"-m", module, resultsJson(results)};
  request.captureOutput = true;
  // Python writes a pipe in the system's code page on Windows; the output is read as UTF-8.
  request.environmentDefaults = {{"PYTHONUTF8", "1"}};
  const platform::result<std::string> outcome = platform::runProcess(request);
  if (!outcome) {
    logLine("output module " + module + " failed: " + outcome.error);
    return;
  }
  platform::writeStdout(outcome.value + "\n");
}

}  // namespace

void printResults(const std::vector<apiResult>& results, const std::string& style) {
  if (style == "default") {
    platform::writeStdout(resultsJson(results) + "\n");
  } else if (style == "typora") {
    platform::writeStdout("Upload Success:\n" + successfulAddresses(results));
  } else if (style == "line") {
    platform::writeStdout(successfulAddresses(results));
  } else if (style == "empty") {
    // Prints nothing on purpose: the caller only wants the copy stage.
  } else {
    printThroughModule(results, style);
  }
}

}  // namespace tovrel
