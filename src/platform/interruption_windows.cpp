// Removing registered files on an interruption, on Windows.
#include "platform/interruption_windows.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/child_job_windows.h"
#include "platform/console.h"
#include "platform/error_text_windows.h"
#include "platform/handle_windows.h"
#include "platform/interruption.h"
#include "platform/status_line.h"
#include "platform/text_windows.h"
#include "platform/windows_api.h"

namespace tovrel::platform {

using namespace detail;

namespace {

std::mutex interruptionMutex;
std::vector<std::wstring> removedOnInterruption;  // guarded by interruptionMutex
std::atomic<bool> endingInterrupted{false};

}  // namespace

namespace detail {

bool isEndingInterrupted() { return endingInterrupted.load(); }

void endInterrupted() {
  endingInterrupted.store(true);
  // The children first: one may still hold the file open, which would stop its deletion.
  if (const HANDLE job = childJob()) ::TerminateJobObject(job, UINT(STATUS_CONTROL_C_EXIT));
  // The status line is erased without its lock: the thread drawing it may hold that while the
  // console keeps its output waiting (a selection in the window).
  if (const std::size_t width = statusLineWidth(); width > 0) {
    writeStderr("\r" + std::string(width, ' ') + "\r");
  }
  // The lock is never given back: a second caller (the handler and the thread that saw its child
  // end) waits here until the first has ended the program.
  interruptionMutex.lock();
  for (const std::wstring& path : removedOnInterruption) {
    // An ended child's handles are closed a moment after it ends; wait for that a little.
    for (int attempt = 0; attempt < 100; ++attempt) {
      if (::DeleteFileW(path.c_str()) || ::GetLastError() == ERROR_FILE_NOT_FOUND) break;
      ::Sleep(10);
    }
  }
  ::ExitProcess(UINT(STATUS_CONTROL_C_EXIT));
}

}  // namespace detail

namespace {

/// Runs on a thread of its own when the user interrupts the program.
BOOL WINAPI onInterruption(DWORD) { endInterrupted(); }

}  // namespace

void detail::endInterruptedOnInterruption() {
  static std::once_flag installed;
  std::call_once(installed, [] { (void)::SetConsoleCtrlHandler(onInterruption, TRUE); });
}

void removeOnInterruption(const std::string& path) {
  endInterruptedOnInterruption();
  const std::lock_guard lock(interruptionMutex);
  removedOnInterruption.push_back(systemPath(path));
}

void eraseStatusLineOnInterruption() { endInterruptedOnInterruption(); }

void stopRemovingOnInterruption(const std::string& path) {
  const std::wstring wide = systemPath(path);
  const std::lock_guard lock(interruptionMutex);
  std::erase(removedOnInterruption, wide);
}

}  // namespace tovrel::platform
