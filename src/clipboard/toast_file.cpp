// genTmpPS1: the notification script written to a fresh temporary file.

#include "clipboard/toast_file.h"

#include <cstdio>
#include <random>
#include <string>

#include "base/quote.h"
#include "clipboard/toast_script.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/temp_files.h"

namespace tovrel {

namespace {

constexpr int maximumNameTries = 10000;

std::string randomScriptName(std::mt19937& generator) {
  std::uniform_int_distribution<unsigned> digits(0, 999'999'999);
  char name[16];
  std::snprintf(name, sizeof name, "%09u.ps1", digits(generator));
  return name;
}

}  // namespace

std::string genTmpPS1() {
  // Never the current directory in its place: that may be the user's document folder.
  const platform::result<std::string> temporary = platform::temporaryDirectory();
  if (!temporary || temporary.value.empty()) {
    logLine("create notification script: no temporary directory: " +
            escapeUnprintable(temporary ? "it is empty" : temporary.error));
    return {};
  }
  const std::string& directory = temporary.value;
  std::random_device seed;
  std::mt19937 generator(seed());
  for (int attempt = 0; attempt < maximumNameTries; ++attempt) {
    const std::string name = randomScriptName(generator);
    const std::string path = platform::joinPath(directory, name);
    const platform::result<platform::createOutcome> created =
        platform::createExclusiveFile(path, toastScript);
    if (!created) {
      // A file that was created but not fully written is of no use; nothing else can own it,
      // since the creation was exclusive, so removing it is safe.
      (void)platform::removeFile(path);
      logLine("create notification script: " + escapeUnprintable(created.error));
      return {};
    }
    if (created.value == platform::createOutcome::created) return path;
  }
  logLine("create notification script: no free name in " + escapeUnprintable(directory) +
          " after " + std::to_string(maximumNameTries) + " tries");
  return {};
}

}  // namespace tovrel
