// tovrel: uploads image files to a lumvo service and reports the stored addresses.

#include <string>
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
#include "platform/startup.h"
#include "upload/upload_batch.h"
#include "upload/upload_settings.h"

namespace tovrel {

/// What the uploads need of the checked options, with the build's own facts.
uploadSettings uploadSettingsFrom(const cliOptions& options) {
  return uploadSettings{normaliseApiUrl(options.apiUrl),
                        options.apiToken,
                        options.album,
                        options.desc,
                        options.expire,
                        std::string("cli/") + cliVersion,
                        userAgent(),
                        targetSystem};
}

/// One upload run: check, upload, print, copy.
int handle(cliOptions options, const std::vector<std::string>& files) {
  const invocationVerdict verdict = checkInvocation(options, files);
  if (verdict != invocationVerdict::proceed) {
    platform::writeStdout(std::string(refusalMessage(verdict)) + "\n\n");
    usage();
    return exitUsageError;
  }
  const std::vector<apiResult> results = uploadBatch(files, uploadSettingsFrom(options));
  printResults(results, options.style);
  if (!options.copy.empty()) {
    autoCopy(getCopyContent(buildLinkForms(results), options.copy));
  }
  return exitFinished;
}

}  // namespace tovrel

int main(int argc, char** argv) {
  using namespace tovrel;
  platform::prepareProcess();
  const parsedCommandLine parsed = parseCommandLine(platform::processArguments(argc, argv));
  if (!parsed.ok) {
    platform::writeStderr(parsed.error + "\n");
    usage();
    return exitUsageError;
  }
  if (parsed.options.help) {
    usage();
    return exitFinished;
  }
  if (parsed.options.version) {
    platform::writeStdout(std::string(cliVersion) + "\n");
    return exitFinished;
  }
  if (parsed.options.info) {
    platform::writeStdout(infoText());
    return exitFinished;
  }
  return handle(parsed.options, parsed.files);
}
