/*
 * Creates one kill-on-close job for the process and returns the same handle on later calls.
 */
#include "platform/child_job_windows.h"

namespace tovrel::platform::detail {

HANDLE childJob() {
  // Initialised once, even under concurrent calls; a null from a failure is kept, not retried.
  static const HANDLE job = [] {
    const HANDLE made = ::CreateJobObjectW(nullptr, nullptr);
    if (made == nullptr) return made;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!::SetInformationJobObject(made, JobObjectExtendedLimitInformation, &limits,
                                   sizeof limits)) {
      ::CloseHandle(made);
      return HANDLE(nullptr);
    }
    return made;
  }();
  return job;
}

}  // namespace tovrel::platform::detail
