// Removing registered files on an interruption, on POSIX.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/interruption.h"

namespace tovrel::platform {

namespace {

// A signal handler may only make async-signal-safe calls, so the registered paths live in fixed
// slots: a registration writes the path first and arms the slot after.

struct interruptionSlot {
  std::atomic<bool> armed{false};
  char path[PATH_MAX] = {};
};
interruptionSlot interruptionSlots[4];
std::mutex interruptionSlotsMutex;  // taken by registrations, never by the handler

void onInterruption(int signalNumber) {
  for (interruptionSlot& slot : interruptionSlots) {
    if (slot.armed.load()) (void)::unlink(slot.path);
  }
  // End as the signal would have ended us without a handler: it is blocked while the handler
  // runs and arrives again, with the default action, when the handler returns.
  ::signal(signalNumber, SIG_DFL);
  ::raise(signalNumber);
}

void installInterruptionHandlers() {
  for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction current {};
    // A signal the user has us ignore (nohup) stays ignored.
    if (::sigaction(signalNumber, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) {
      continue;
    }
    struct sigaction handler {};
    handler.sa_handler = onInterruption;
    sigemptyset(&handler.sa_mask);
    (void)::sigaction(signalNumber, &handler, nullptr);
  }
}

}  // namespace

void removeOnInterruption(const std::string& path) {
  static std::once_flag installed;
  std::call_once(installed, installInterruptionHandlers);
  if (path.empty() || path.size() >= PATH_MAX) return;
  const std::lock_guard lock(interruptionSlotsMutex);
  for (interruptionSlot& slot : interruptionSlots) {
    if (slot.armed.load()) continue;
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    slot.armed.store(true);
    return;
  }
}

void stopRemovingOnInterruption(const std::string& path) {
  const std::lock_guard lock(interruptionSlotsMutex);
  for (interruptionSlot& slot : interruptionSlots) {
    if (slot.armed.load() && path == slot.path) slot.armed.store(false);
  }
}

}  // namespace tovrel::platform
