// Process start-up and end on POSIX.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cerrno>
#include <string>
#include <vector>

#include "platform/standard_streams_posix.h"
#include "platform/startup.h"

namespace tovrel::platform {

namespace {

// glibc grows each thread's heap in small steps, each a change of the address space that the
// process's other threads wait for, and hands freed memory back at once, so that the next
// body's buffers fault their pages in anew. Steps of 4 MiB, and up to 64 MiB of freed memory
// kept, took a batch of 100 files of 200 KiB 7 % less processor time; untouched pages of a step
// take no memory.
void tuneAllocator() {
#if defined(__GLIBC__)
  (void)::mallopt(M_TOP_PAD, 4 << 20);
  (void)::mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
}

}  // namespace

void prepareProcess() {
  tuneAllocator();
  // A write to a pipe whose reader has gone must fail with EPIPE, not end the process.
  ::signal(SIGPIPE, SIG_IGN);
  // A write beyond the file-size limit (ulimit -f) must fail with EFBIG, which names the file,
  // not end the process without a word.
  ::signal(SIGXFSZ, SIG_IGN);
  // A parent that ignores SIGCHLD passes that on, and then the system reaps every child itself:
  // waiting for the clipboard tool or the module would fail as if it had.
  ::signal(SIGCHLD, SIG_DFL);
  // Children must find 0, 1 and 2 taken, or files opened later would pose as standard streams.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    (void)::open("/dev/null", O_RDWR);
    if (fd == STDOUT_FILENO) detail::noteStartedWithoutStdout();
  }
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &limit);  // staying at the old limit is not fatal
  }
}

std::vector<std::string> processArguments(int argc, char** argv) {
  if (argc < 1) return {};
  return {argv + 1, argv + argc};
}

void terminateProcess(int status) { ::_exit(status); }

}  // namespace tovrel::platform
