#include "platform/log.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "base/exit_status.h"
#include "platform/environment.h"
#include "platform/startup.h"
#include "platform/status_line.h"

namespace tovrel {

namespace {

std::mutex logMutex;

std::string timestampPrefix() {
  const platform::localDateTime now = platform::localTimeNow();
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, "%04d/%02d/%02d %02d:%02d:%02d ", now.year, now.month,
                now.day, now.hour, now.minute, now.second);
  return prefix;
}

}  // namespace

void logLine(std::string_view message) {
  std::string line = timestampPrefix();
  line += message;
  if (line.back() != '\n') line += '\n';
  const std::lock_guard<std::mutex> lock(logMutex);
  writeDiagnosticLine(line);
}

void logFatal(std::string_view message) {
  // No status line may be drawn after the last line of the process.
  closeStatusLine();
  logLine(message);
  // Hold the lock while ending so that no other thread writes after the fatal line.
  const std::lock_guard<std::mutex> lock(logMutex);
  platform::terminateProcess(exitUploadFailed);
}

}  // namespace tovrel
