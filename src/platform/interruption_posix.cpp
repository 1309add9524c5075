// Ending the children and removing registered files on an interruption, on POSIX.
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/child_groups_posix.h"
#include "platform/interruption.h"
#include "platform/status_line.h"

namespace tovrel::platform {

namespace {

// A signal handler may only make async-signal-safe calls, so the registered paths and child
// groups live in fixed slots: a registration writes the path first and arms the slot after.

struct interruptionSlot {
  std::atomic<bool> armed{false};
  char path[PATH_MAX] = {};
};
interruptionSlot interruptionSlots[4];
std::mutex interruptionSlotsMutex;  // taken by registrations, never by the handler

std::atomic<pid_t> childGroups[8];  // 0 for a free slot
std::mutex childGroupsMutex;        // taken by registrations, never by the handler

// While a child starts, an interruption is only noted here: `childStarted` acts on it once the
// child's group is known. Whoever takes the noted signal out of `deferredSignal` acts on it.
std::atomic<int> childrenStarting{0};
std::atomic<int> deferredSignal{0};

/// Writes `text` to standard error, if the terminal takes it within a moment: one whose output
/// is held (Ctrl+S) would otherwise keep the program from ending.
bool writeIfTaken(const char* text, std::size_t size) {
  pollfd ready{STDERR_FILENO, POLLOUT, 0};
  if (::poll(&ready, 1, 100) != 1 || (ready.revents & POLLOUT) == 0) return false;
  return ::write(STDERR_FILENO, text, size) == ssize_t(size);
}

/// Overwrites the shown status line with blanks, with nothing but calls a signal handler may
/// make. Not from the background, where a write could stop the program instead of ending it.
void eraseStatusLineNow() {
  static constexpr char blanks[] =
      "                                                                ";
  std::size_t left = statusLineWidth();
  if (left == 0) return;
  const pid_t foreground = ::tcgetpgrp(STDERR_FILENO);
  if (foreground != -1 && foreground != ::getpgrp()) return;
  if (!writeIfTaken("\r", 1)) return;
  while (left > 0) {
    const std::size_t piece = left < sizeof blanks - 1 ? left : sizeof blanks - 1;
    if (!writeIfTaken(blanks, piece)) return;
    left -= piece;
  }
  (void)writeIfTaken("\r", 1);
}

/// Ends the children's groups, removes the registered files and ends the program by the signal.
void endByInterruption(int signalNumber) {
  // The children first: a child may still be writing a registered file.
  for (std::atomic<pid_t>& group : childGroups) {
    const pid_t leader = group.load();
    if (leader > 0) (void)::kill(-leader, SIGKILL);
  }
  eraseStatusLineNow();
  for (interruptionSlot& slot : interruptionSlots) {
    if (slot.armed.load()) (void)::unlink(slot.path);
  }
  // End as the signal would have ended us without a handler: in the handler it is blocked and
  // arrives again, with the default action, when the handler returns.
  ::signal(signalNumber, SIG_DFL);
  ::raise(signalNumber);
}

void takeDeferredSignal() {
  const int signalNumber = deferredSignal.exchange(0);
  if (signalNumber != 0) endByInterruption(signalNumber);
}

void onInterruption(int signalNumber) {
  // The calls below may set errno, which the code the signal interrupted may be about to read.
  const int interruptedErrno = errno;
  deferredSignal.store(signalNumber);
  if (childrenStarting.load() == 0) takeDeferredSignal();
  errno = interruptedErrno;
}

void installInterruptionHandlers() {
  for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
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

void installOnce() {
  static std::once_flag installed;
  std::call_once(installed, installInterruptionHandlers);
}

}  // namespace

void removeOnInterruption(const std::string& path) {
  installOnce();
  if (path.empty() || path.size() >= PATH_MAX) return;
  const std::lock_guard lock(interruptionSlotsMutex);
  for (interruptionSlot& slot : interruptionSlots) {
    if (slot.armed.load()) continue;
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    slot.armed.store(true);
    return;
  }
}

void eraseStatusLineOnInterruption() { installOnce(); }

void stopRemovingOnInterruption(const std::string& path) {
  const std::lock_guard lock(interruptionSlotsMutex);
  for (interruptionSlot& slot : interruptionSlots) {
    if (slot.armed.load() && path == slot.path) slot.armed.store(false);
  }
}

namespace detail {

void startingChild() {
  installOnce();
  childrenStarting.fetch_add(1);
}

void childStarted(pid_t group) {
  if (group > 0) {
    const std::lock_guard lock(childGroupsMutex);
    for (std::atomic<pid_t>& slot : childGroups) {
      if (slot.load() != 0) continue;
      slot.store(group);
      break;
    }
  }
  childrenStarting.fetch_sub(1);
  takeDeferredSignal();
}

void childEnded(pid_t group) {
  const std::lock_guard lock(childGroupsMutex);
  for (std::atomic<pid_t>& slot : childGroups) {
    if (slot.load() == group) slot.store(0);
  }
}

}  // namespace detail

}  // namespace tovrel::platform
