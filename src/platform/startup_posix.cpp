// Process start-up and end on POSIX.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/startup.h"

namespace tovrel::platform {

void prepareProcess() {
  // A write to a pipe whose reader has gone must fail with EPIPE, not end the process.
  ::signal(SIGPIPE, SIG_IGN);
  // A write beyond the file-size limit (ulimit -f) must fail with EFBIG, which names the file,
  // not end the process without a word.
  ::signal(SIGXFSZ, SIG_IGN);
  // Children must find 0, 1 and 2 taken, or files opened later would pose as standard streams.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) (void)::open("/dev/null", O_RDWR);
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
