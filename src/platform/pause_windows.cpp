// A short wait on Windows. Sleep rounds a wait up to the system's clock tick (15.6 ms unless a
// program asked for a finer one), so the wait is made on a high-resolution waitable timer of the
// thread's own, which Windows 10 (1803) and later have; without one there is no wait.
#include "platform/pause.h"
#include "platform/windows_api.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace tovrel::platform {

namespace {

// The thread's timer, made on its first pause and closed as the thread ends; null where the
// system has no high-resolution timers.
class threadTimer {
 public:
  threadTimer()
      : handle_(::CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                         TIMER_ALL_ACCESS)) {}
  threadTimer(const threadTimer&) = delete;
  threadTimer& operator=(const threadTimer&) = delete;
  ~threadTimer() {
    if (handle_ != nullptr) ::CloseHandle(handle_);
  }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

}  // namespace

void pauseBriefly(std::chrono::microseconds span) {
  if (span.count() <= 0) return;
  thread_local const threadTimer timer;
  if (timer.get() == nullptr) return;
  LARGE_INTEGER due{};
  due.QuadPart = -static_cast<LONGLONG>(span.count()) * 10;  // relative, in 100 ns units
  if (!::SetWaitableTimer(timer.get(), &due, 0, nullptr, nullptr, FALSE)) return;
  ::WaitForSingleObject(timer.get(), INFINITE);
}

}  // namespace tovrel::platform
