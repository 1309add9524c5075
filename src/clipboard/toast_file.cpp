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
  const std::string directory = platform::temporaryDirectory();
  std::random_device seed;
  std::mt19937 generator(seed());
  for (int attempt = 0; attempt < maximumNameTries; ++attempt) {
    const std::string name = randomScriptName(generator);
    // Without a temporary directory the script goes to the current one, under its bare name.
    const std::string path = directory.empty() ? name : platform::joinPath(directory, name);
    std::string error;
    switch (platform::createExclusiveFile(path, toastScript, error)) {
      case platform::createOutcome::created:
        return path;
      case platform::createOutcome::alreadyExists:
        continue;
      case platform::createOutcome::failed: {
        // A file that was created but not fully written is of no use; nothing else can own it,
        // since the creation was exclusive, so removing it is safe.
        std::string ignored;
        platform::removeFile(path, ignored);
        logLine("create notification script: " + escapeUnprintable(error));
        return {};
      }
    }
  }
  logLine(
      "create notification script: no free name in " +
      (directory.empty() ? std::string("the current directory") : escapeUnprintable(directory)) +
      " after " + std::to_string(maximumNameTries) + " tries");
  return {};
}

}  // namespace tovrel
