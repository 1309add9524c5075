// tovrel: uploads image files to a lumvo service and reports the stored addresses.

#include <string>
#include <utility>
#include <vector>

#include "base/build_facts.h"
#include "base/exit_status.h"
#include "cli/grammar.h"
#include "cli/help.h"
#include "cli/info_text.h"
#include "cli/invocation.h"
#include "clipboard/auto_copy.h"
#include "clipboard/copy_text.h"
#include "output/output_style.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/log.h"
#include "platform/startup.h"
#include "upload/run/upload_batch.h"
#include "upload/run/upload_settings.h"

namespace tovrel {

/// The exit status of a run that would end with `status`, given what became of its output: a
/// run whose output did not arrive whole has not finished. A failed write is named on standard
/// error; a reader that closed its pipe chose not to read on, which needs no line.
int statusAfterOutput(int status, const platform::outputWrite& output) {
  using end = platform::outputWrite::end;
  if (output.outcome == end::written) return status;
  if (output.outcome == end::failed) logLine("writing the output failed: " + output.reason);
  return status == exitFinished ? exitOutputLost : status;
}

/// Writes the message of a refused invocation and the help text after it.
platform::outputWrite printRefusal(invocationVerdict verdict) {
  const platform::outputWrite message =
      platform::writeStdout(std::string(refusalMessage(verdict)) + "\n\n");
  if (message.outcome != platform::outputWrite::end::written) return message;
  return usage();
}

/// What the uploads need of the checked options, with the build's own facts and the
/// environment variables the uploads heed, read here once for the whole run.
uploadSettings uploadSettingsFrom(const cliOptions& options) {
  return uploadSettings{normaliseApiUrl(options.apiUrl),
                        options.apiToken,
                        options.album,
                        options.desc,
                        options.expire,
                        std::string("cli/") + cliVersion,
                        userAgent(),
                        targetSystem,
                        uploadEnvironmentFrom(platform::environmentVariable)};
}

/// One upload run: check, upload, print, copy.
int handle(cliOptions options, const std::vector<std::string>& files) {
  options = withEnvironmentDefaults(std::move(options), platform::environmentVariable);
  const invocationVerdict verdict = checkInvocation(options, files);
  if (verdict != invocationVerdict::proceed) {
    return statusAfterOutput(exitUsageError, printRefusal(verdict));
  }
  const std::vector<apiResult> results = uploadBatch(files, uploadSettingsFrom(options));
  // The copy stage runs even when the output was lost: the links on the clipboard are then
  // the only record of where the images went.
  const int status = statusAfterOutput(exitFinished, printResults(results, options.style));
  if (!options.copy.empty()) {
    autoCopy(getCopyContent(buildLinkForms(results), options.copy));
  }
  return status;
}

}  // namespace tovrel

int main(int argc, char** argv) {
  using namespace tovrel;
  platform::prepareProcess();
  const parsedCommandLine parsed = parseCommandLine(platform::processArguments(argc, argv));
  if (!parsed.ok) {
    platform::writeStderr(parsed.error + "\n");
    return statusAfterOutput(exitUsageError, usage());
  }
  if (parsed.options.help) return statusAfterOutput(exitFinished, usage());
  if (parsed.options.version) {
    return statusAfterOutput(exitFinished, platform::writeStdout(std::string(cliVersion) + "\n"));
  }
  if (parsed.options.info)
    return statusAfterOutput(exitFinished, platform::writeStdout(infoText()));
  return handle(parsed.options, parsed.files);
}
