// Child programs on POSIX: posix_spawn with the program looked up on PATH, no command interpreter.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "platform/child_groups_posix.h"
#include "platform/descriptor_posix.h"
#include "platform/error_text_posix.h"
#include "platform/paths.h"
#include "platform/process.h"

extern char** environ;

namespace tovrel::platform {

namespace {

using namespace detail;

struct pipeEnds {
  fileDescriptor readEnd;
  fileDescriptor writeEnd;
};

/// A started child, the leader of a process group of its own, waited for at the latest when
/// the object goes away.
class childProcess {
 public:
  explicit childProcess(pid_t pid) : pid_(pid) {}
  childProcess(const childProcess&) = delete;
  childProcess& operator=(const childProcess&) = delete;
  ~childProcess() {
    // Only reached unwaited when talking to the child failed; do not leave it running or a zombie.
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      (void)wait();
    }
  }

  /// The wait status, or -1 when waiting fails.
  int wait() {
    // Waited for without reaping first: until it is reaped, the child's number cannot go to
    // another process, so an interruption until then still ends the right group.
    siginfo_t ended{};
    int waited = 0;
    do {
      waited = ::waitid(P_PID, id_t(pid_), &ended, WEXITED | WNOWAIT);
    } while (waited < 0 && errno == EINTR);
    detail::childEnded(pid_);
    int status = 0;
    pid_t result = 0;
    do {
      result = ::waitpid(pid_, &status, 0);
    } while (result < 0 && errno == EINTR);
    pid_ = -1;
    return result < 0 ? -1 : status;
  }

 private:
  pid_t pid_;
};

/// Spawn attributes and file actions, destroyed when the object goes away.
struct spawnSetup {
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_t actions;
  spawnSetup() {
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_init(&actions);
  }
  spawnSetup(const spawnSetup&) = delete;
  spawnSetup& operator=(const spawnSetup&) = delete;
  ~spawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
};

// A child runs in a session of its own where the system has one (else in a process group of
// its own): it has no controlling terminal, so it can neither read the user's terminal nor be
// stopped for trying, and it is ended with everything it started when we are interrupted.
#ifdef POSIX_SPAWN_SETSID
constexpr int ownGroup = POSIX_SPAWN_SETSID;
#else
constexpr int ownGroup = POSIX_SPAWN_SETPGROUP;
#endif

// --- Descriptors for child programs -----------------------------------------------------------

/// Moves a descriptor above the standard ones, so that setting up a child's 0, 1 and 2 never
/// overwrites a descriptor still to be used (possible when the parent started with one closed).
bool liftAboveStandard(fileDescriptor& fd) {
  if (fd.get() > STDERR_FILENO) return true;
  const int lifted = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (lifted < 0) return false;
  fd = fileDescriptor(lifted);
  return true;
}

// A pipe whose ends are closed on exec. macOS has no pipe2: there the flag is set just after,
// which no child can miss, as children are started by one thread only.
int closedOnExecPipe(int fds[2]) {
#ifdef __APPLE__
  if (::pipe(fds) != 0) return -1;
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  return 0;
#else
  return ::pipe2(fds, O_CLOEXEC);
#endif
}

bool openPipe(pipeEnds& ends, std::string& error) {
  int fds[2];
  if (closedOnExecPipe(fds) != 0) {
    error = "pipe: " + reasonOf(errno);
    return false;
  }
  ends.readEnd = fileDescriptor(fds[0]);
  ends.writeEnd = fileDescriptor(fds[1]);
  if (!liftAboveStandard(ends.readEnd) || !liftAboveStandard(ends.writeEnd)) {
    error = "fcntl: " + reasonOf(errno);
    return false;
  }
  return true;
}

bool openNullDevice(fileDescriptor& fd, std::string& error) {
  fd = fileDescriptor(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!fd.valid() || !liftAboveStandard(fd)) {
    error = callError("open", "/dev/null", errno);
    return false;
  }
  return true;
}

bool setNonBlocking(const fileDescriptor& fd) {
  const int flags = ::fcntl(fd.get(), F_GETFL);
  return flags >= 0 && ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) == 0;
}

// --- Program lookup ---------------------------------------------------------------------------

bool isExecutableFile(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  // access() alone says yes to root for any file; require at least one execute bit as well.
  return (status.st_mode & 0111) != 0 && ::access(path.c_str(), X_OK) == 0;
}

/// The path to start for `program`, or empty when it is not on $PATH. A name holding a "/" is
/// a path already and is used as it is.
std::string findProgram(const std::string& program) {
  if (program.empty()) return {};
  if (program.find('/') != std::string::npos) return program;
  const char* searchPath = std::getenv("PATH");
  if (searchPath == nullptr) return {};
  std::string_view rest(searchPath);
  while (true) {
    const std::size_t colon = rest.find(':');
    const std::string directory(rest.substr(0, colon));
    // An empty element of $PATH (as "$UNSET:$PATH" leaves) would stand for the current
    // directory, where a folder of images may hold a program of that name: it is passed over.
    // A "." the user wrote is kept.
    if (!directory.empty()) {
      const std::string candidate = joinPath(directory, program);
      if (isExecutableFile(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) return {};
    rest.remove_prefix(colon + 1);
  }
}

std::string notFoundError(const std::string& program) {
  return "exec: \"" + program + "\": executable file not found in $PATH";
}

std::string signalName(int signalNumber) {
  const char* description = ::strsignal(signalNumber);
  std::string name =
      description != nullptr ? description : "signal " + std::to_string(signalNumber);
  return lowerInitial(name);
}

/// The runner's text for a wait status that is not a success, or empty for a success.
std::string statusError(int status) {
  if (WIFEXITED(status)) {
    const int code = WEXITSTATUS(status);
    return code == 0 ? std::string() : "exit status " + std::to_string(unsigned(code));
  }
  if (WIFSIGNALED(status)) return "signal: " + signalName(WTERMSIG(status));
  return "wait status " + std::to_string(unsigned(status));
}

// --- Talking to a child -----------------------------------------------------------------------

/// Feeds `input` to the child's standard input and collects its standard output at the same
/// time, so that neither side can fill a pipe and wait for the other forever. Either descriptor
/// may be unset. Returns false with `error` set when the system fails.
bool exchangeWithChild(fileDescriptor& toChild, std::string_view input, fileDescriptor& fromChild,
                       std::string& output, std::string& error) {
  if (toChild.valid() && input.empty()) toChild.reset();
  if ((toChild.valid() && !setNonBlocking(toChild)) ||
      (fromChild.valid() && !setNonBlocking(fromChild))) {
    error = "fcntl: " + reasonOf(errno);
    return false;
  }
  char buffer[65536];
  while (toChild.valid() || fromChild.valid()) {
    pollfd watched[2];
    nfds_t count = 0;
    if (toChild.valid()) watched[count++] = pollfd{toChild.get(), POLLOUT, 0};
    if (fromChild.valid()) watched[count++] = pollfd{fromChild.get(), POLLIN, 0};
    if (::poll(watched, count, -1) < 0) {
      if (errno == EINTR) continue;
      error = "poll: " + reasonOf(errno);
      return false;
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (watched[i].revents == 0) continue;
      if (watched[i].fd == toChild.get()) {
        const ssize_t written = ::write(toChild.get(), input.data(), input.size());
        if (written >= 0) {
          input.remove_prefix(std::size_t(written));
          if (input.empty()) toChild.reset();  // end of input for the child
        } else if (errno == EPIPE) {
          toChild.reset();  // the child stopped reading; its exit status tells whether that is bad
        } else if (errno != EINTR && errno != EAGAIN) {
          error = "write: " + reasonOf(errno);
          return false;
        }
      } else {
        const ssize_t got = ::read(fromChild.get(), buffer, sizeof buffer);
        if (got > 0) {
          output.append(buffer, std::size_t(got));
        } else if (got == 0) {
          fromChild.reset();
        } else if (errno != EINTR && errno != EAGAIN) {
          error = "read: " + reasonOf(errno);
          return false;
        }
      }
    }
  }
  return true;
}

}  // namespace

// --- Child programs ---------------------------------------------------------------------------

result<std::string> runProcess(const processRequest& request) {
  result<std::string> outcome;
  const std::string executable = findProgram(request.program);
  if (executable.empty()) {
    outcome.error = notFoundError(request.program);
    return outcome;
  }

  fileDescriptor nullDevice;
  pipeEnds input;
  pipeEnds output;
  if (!openNullDevice(nullDevice, outcome.error)) return outcome;
  if (request.input.has_value() && !openPipe(input, outcome.error)) return outcome;
  if (request.captureOutput && !openPipe(output, outcome.error)) return outcome;

  spawnSetup setup;
  const int childInput = input.readEnd.valid() ? input.readEnd.get() : nullDevice.get();
  const int childOutput = output.writeEnd.valid() ? output.writeEnd.get() : nullDevice.get();
  posix_spawn_file_actions_adddup2(&setup.actions, childInput, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, childOutput, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, nullDevice.get(), STDERR_FILENO);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // Also descriptors that someone else opened without O_CLOEXEC stay out of the child.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
#endif
  // The child starts with default signal handling and nothing blocked, whatever we changed.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGXFSZ);
  sigset_t noneBlocked;
  sigemptyset(&noneBlocked);
  posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
  posix_spawnattr_setsigmask(&setup.attributes, &noneBlocked);
  posix_spawnattr_setflags(&setup.attributes,
                           short(POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | ownGroup));

  std::vector<char*> argv;
  argv.reserve(request.arguments.size() + 2);
  argv.push_back(const_cast<char*>(request.program.c_str()));
  for (const std::string& argument : request.arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);

  const auto isOverridden = [&request](std::string_view entry) {
    return std::any_of(request.environmentOverrides.begin(), request.environmentOverrides.end(),
                       [entry](const auto& setting) {
                         const std::string& name = setting.first;
                         return entry.size() > name.size() && entry.starts_with(name) &&
                                entry[name.size()] == '=';
                       });
  };
  std::vector<std::string> added;
  for (const auto& [name, value] : request.environmentDefaults) {
    if (::getenv(name.c_str()) == nullptr && !isOverridden(name + "=")) {
      added.push_back(name + "=" + value);
    }
  }
  for (const auto& [name, value] : request.environmentOverrides) {
    if (value) added.push_back(name + "=" + *value);
  }
  std::vector<char*> envp;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!isOverridden(*entry)) envp.push_back(*entry);
  }
  for (std::string& entry : added) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  detail::startingChild();
  const int spawnCode = ::posix_spawn(&pid, executable.c_str(), &setup.actions, &setup.attributes,
                                      argv.data(), envp.data());
  detail::childStarted(spawnCode == 0 ? pid : 0);
  if (spawnCode != 0) {
    outcome.error = "fork/exec " + executable + ": " + reasonOf(spawnCode);
    return outcome;
  }
  childProcess child(pid);
  // Our copies of the child's ends must go, or the child would never see the end of its input
  // and we would never see the end of its output.
  input.readEnd.reset();
  output.writeEnd.reset();
  nullDevice.reset();

  if (!exchangeWithChild(input.writeEnd,
                         request.input ? std::string_view(*request.input) : std::string_view(),
                         output.readEnd, outcome.value, outcome.error)) {
    return outcome;
  }
  const int status = child.wait();
  if (status < 0) {
    outcome.error = "wait: " + reasonOf(errno);
    return outcome;
  }
  outcome.error = statusError(status);
  return outcome;
}

bool isOnSearchPath(const std::string& program) { return !findProgram(program).empty(); }

}  // namespace tovrel::platform
