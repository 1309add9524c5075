// The platform layer on POSIX systems: plain system calls, no command interpreter anywhere.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <utility>

#include "base/ascii.h"
#include "platform/platform.h"

extern char** environ;

namespace tovrel::platform {

namespace {

// --- Handles ----------------------------------------------------------------------------------

/// An owned file descriptor, closed when the object goes away.
class fileDescriptor {
 public:
  fileDescriptor() = default;
  explicit fileDescriptor(int fd) : fd_(fd) {}
  fileDescriptor(fileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  fileDescriptor& operator=(fileDescriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  fileDescriptor(const fileDescriptor&) = delete;
  fileDescriptor& operator=(const fileDescriptor&) = delete;
  ~fileDescriptor() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset() { (void)close(); }
  /// Closes now and returns the errno of a failing close(2), or 0. The descriptor is gone
  /// either way, so a failed close is never retried.
  int close() {
    if (fd_ < 0) return 0;
    const int result = ::close(std::exchange(fd_, -1));
    return result == 0 ? 0 : errno;
  }

 private:
  int fd_ = -1;
};

struct pipeEnds {
  fileDescriptor readEnd;
  fileDescriptor writeEnd;
};

/// A started child, waited for at the latest when the object goes away.
class childProcess {
 public:
  explicit childProcess(pid_t pid) : pid_(pid) {}
  childProcess(const childProcess&) = delete;
  childProcess& operator=(const childProcess&) = delete;
  ~childProcess() {
    // Only reached unwaited when talking to the child failed; do not leave it running or a zombie.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      (void)wait();
    }
  }

  /// The wait status, or -1 when waitpid fails.
  int wait() {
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

// --- Error texts ------------------------------------------------------------------------------

// strerror_r comes in a GNU form returning the text and a POSIX form filling the buffer.
[[maybe_unused]] const char* errorTextFrom(const char* text, const char*) { return text; }
[[maybe_unused]] const char* errorTextFrom(int, const char* buffer) { return buffer; }

/// The system's reason for `code`, starting in lower case so that it reads as part of a message.
std::string reasonOf(int code) {
  char buffer[256] = "unknown error";
  std::string reason = errorTextFrom(strerror_r(code, buffer, sizeof buffer), buffer);
  return lowerInitial(reason);
}

/// "CALL PATH: REASON", the form of every file error.
std::string callError(std::string_view call, const std::string& path, int code) {
  std::string text(call);
  text += ' ';
  text += path;
  text += ": ";
  text += reasonOf(code);
  return text;
}

// --- Console ----------------------------------------------------------------------------------

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // a closed or broken stream: nothing useful can be done with the rest
    }
    text.remove_prefix(std::size_t(written));
  }
}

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

bool openPipe(pipeEnds& ends, std::string& error) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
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
    std::string directory(rest.substr(0, colon));
    // An empty element of $PATH stands for the current directory.
    const std::string candidate = joinPath(directory.empty() ? "." : directory, program);
    if (isExecutableFile(candidate)) return candidate;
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

/// The current directory, or empty when it cannot be read (for example after it was removed).
std::string currentDirectory() {
  // Deep trees can exceed PATH_MAX, so grow the buffer until the name fits.
  std::string directory(PATH_MAX, '\0');
  while (::getcwd(directory.data(), directory.size()) == nullptr) {
    if (errno != ERANGE) return {};
    directory.resize(directory.size() * 2);
  }
  directory.resize(std::char_traits<char>::length(directory.c_str()));
  return directory;
}

// --- Interruptions ---------------------------------------------------------------------------
//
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

// --- Process start-up and end ---------------------------------------------------------------

void prepareProcess() {
  // A write to a pipe whose reader has gone must fail with EPIPE, not end the process.
  ::signal(SIGPIPE, SIG_IGN);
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

std::size_t openDescriptorLimit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;  // the usual soft limit
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > SIZE_MAX) return SIZE_MAX;
  return std::size_t(limit.rlim_cur);
}

bool isDescriptorShortage(long osError) { return osError == EMFILE || osError == ENFILE; }

bool isOutOfDescriptors() {
  // Standard input is always open (see prepareProcess), so a copy of it is a free probe.
  const int probe = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
  if (probe < 0) return isDescriptorShortage(errno);
  ::close(probe);
  return false;
}

std::vector<std::string> processArguments(int argc, char** argv) {
  if (argc < 1) return {};
  return {argv + 1, argv + argc};
}

void terminateProcess(int status) { ::_exit(status); }

// --- Console ----------------------------------------------------------------------------------

void writeStdout(std::string_view text) { writeAll(STDOUT_FILENO, text); }
void writeStderr(std::string_view text) { writeAll(STDERR_FILENO, text); }

bool stderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

std::size_t stderrColumns() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

// --- Environment and clock --------------------------------------------------------------------

std::optional<std::string> environmentVariable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

localDateTime localTimeNow() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  if (::localtime_r(&now, &parts) == nullptr) return {};
  return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
          parts.tm_hour,        parts.tm_min,     parts.tm_sec};
}

// --- Paths and files --------------------------------------------------------------------------

pathStatus statusOf(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return {};
  return {true, S_ISDIR(status.st_mode), std::uint64_t(status.st_size), S_ISREG(status.st_mode)};
}

std::string absolutePath(const std::string& path) {
  std::string full;
  if (path.empty() || path[0] != '/') {
    full = currentDirectory();
    if (full.empty()) return {};
    full += '/';
  }
  full += path;

  std::vector<std::string_view> elements;
  std::string_view rest(full);
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view element = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      if (!elements.empty()) elements.pop_back();  // ".." at the root stays at the root
      continue;
    }
    elements.push_back(element);
  }

  if (elements.empty()) return "/";
  std::string cleaned;
  for (const std::string_view element : elements) {
    cleaned += '/';
    cleaned += element;
  }
  return cleaned;
}

std::string baseName(const std::string& path) {
  const std::size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) return path.empty() ? "." : "/";
  const std::size_t slash = path.rfind('/', end);
  const std::size_t begin = slash == std::string::npos ? 0 : slash + 1;
  return path.substr(begin, end + 1 - begin);
}

std::string joinPath(const std::string& directory, const std::string& name) {
  if (directory.empty()) return name;
  if (directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

namespace {

std::int64_t readAtOffset(int fd, std::uint64_t offset, char* buffer, std::size_t size) {
  if (fd < 0) return -1;
  if (size > std::size_t(SSIZE_MAX)) size = std::size_t(SSIZE_MAX);
  while (true) {
    const ssize_t got = ::pread(fd, buffer, size, off_t(offset));
    if (got >= 0) return got;
    if (errno != EINTR) return -1;
  }
}

}  // namespace

readableFile::readableFile(readableFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)) {}

readableFile& readableFile::operator=(readableFile&& other) noexcept {
  if (this != &other) {
    fileDescriptor(int(handle_)).reset();
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

readableFile::~readableFile() { fileDescriptor(int(handle_)).reset(); }

bool readableFile::open(const std::string& path, std::string& error) {
  close();
  outOfDescriptors_ = false;
  const auto failed = [&](std::string_view call) {
    const int code = errno;
    outOfDescriptors_ = isDescriptorShortage(code);
    error = callError(call, path, code);
    return false;
  };
  // O_NONBLOCK so that opening a device cannot hang; reads of it are made to wait again below.
  fileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return failed("open");
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) return failed("fstat");
  if (S_ISFIFO(status.st_mode)) {
    // A named pipe opened without waiting for its writer would read as empty until one comes.
    fd = fileDescriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return failed("open");
  } else if (!S_ISREG(status.st_mode)) {
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return failed("fcntl");
  }
  handle_ = fd.release();
  return true;
}

bool readableFile::isOpen() const { return handle_ >= 0; }

void readableFile::close() { fileDescriptor(int(std::exchange(handle_, -1))).reset(); }

std::int64_t readableFile::readAt(std::uint64_t offset, char* buffer, std::size_t size) const {
  return readAtOffset(int(handle_), offset, buffer, size);
}

std::int64_t readableFile::readNext(char* buffer, std::size_t size) const {
  if (handle_ < 0) return -1;
  if (size > std::size_t(SSIZE_MAX)) size = std::size_t(SSIZE_MAX);
  while (true) {
    const ssize_t got = ::read(int(handle_), buffer, size);
    if (got >= 0) return got;
    if (errno != EINTR) return -1;
  }
}

scratchFile::~scratchFile() { fileDescriptor(int(handle_)).reset(); }

bool scratchFile::create(std::string& error) {
  const std::string directory = temporaryDirectory();
  fileDescriptor fd;
#ifdef O_TMPFILE
  fd = fileDescriptor(::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
#endif
  if (!fd.valid()) {
    // No unnamed files here: a named one, removed at once.
    const std::string pattern = joinPath(directory, "tovrel-XXXXXX");
    std::string name = pattern;
    fd = fileDescriptor(::mkostemp(name.data(), O_CLOEXEC));
    if (!fd.valid()) {
      error = callError("create", pattern, errno);
      return false;
    }
    if (::unlink(name.c_str()) != 0) {
      error = callError("remove", name, errno);
      return false;
    }
  }
  fileDescriptor(int(std::exchange(handle_, fd.release()))).reset();
  size_ = 0;
  return true;
}

bool scratchFile::isOpen() const { return handle_ >= 0; }

bool scratchFile::append(const char* data, std::size_t size, std::string& error) {
  while (size > 0) {
    const ssize_t written =
        ::pwrite(int(handle_), data, std::min<std::size_t>(size, SSIZE_MAX), off_t(size_));
    if (written < 0) {
      if (errno == EINTR) continue;
      error = callError("write", "temporary file in " + temporaryDirectory(), errno);
      return false;
    }
    data += written;
    size -= std::size_t(written);
    size_ += std::uint64_t(written);
  }
  return true;
}

std::int64_t scratchFile::readAt(std::uint64_t offset, char* buffer, std::size_t size) const {
  return readAtOffset(int(handle_), offset, buffer, size);
}

std::string temporaryDirectory() {
  const char* directory = std::getenv("TMPDIR");
  if (directory != nullptr && directory[0] != '\0') return directory;
  return "/tmp";
}

createOutcome createExclusiveFile(const std::string& path, std::string_view contents,
                                  std::string& error) {
  fileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!file.valid()) {
    const int code = errno;
    error = callError("open", path, code);
    return code == EEXIST ? createOutcome::alreadyExists : createOutcome::failed;
  }
  int code = 0;
  std::string_view call = "write";
  while (!contents.empty()) {
    const ssize_t written = ::write(file.get(), contents.data(), contents.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      code = errno;
      break;
    }
    contents.remove_prefix(std::size_t(written));
  }
  const int closeCode = file.close();
  if (code == 0 && closeCode != 0) {
    code = closeCode;
    call = "close";
  }
  if (code != 0) {
    error = callError(call, path, code);
    (void)::unlink(path.c_str());  // a half-written file is worth nothing to the caller
    return createOutcome::failed;
  }
  return createOutcome::created;
}

bool removeFile(const std::string& path, std::string& error) {
  if (::unlink(path.c_str()) == 0) return true;
  error = callError("remove", path, errno);
  return false;
}

// --- Child programs ---------------------------------------------------------------------------

processOutcome runProcess(const processRequest& request) {
  processOutcome outcome;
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
  sigset_t noneBlocked;
  sigemptyset(&noneBlocked);
  posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
  posix_spawnattr_setsigmask(&setup.attributes, &noneBlocked);
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv;
  argv.reserve(request.arguments.size() + 2);
  argv.push_back(const_cast<char*>(request.program.c_str()));
  for (const std::string& argument : request.arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int spawnCode = ::posix_spawn(&pid, executable.c_str(), &setup.actions, &setup.attributes,
                                      argv.data(), environ);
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
                         output.readEnd, outcome.output, outcome.error)) {
    return outcome;
  }
  const int status = child.wait();
  if (status < 0) {
    outcome.error = "wait: " + reasonOf(errno);
    return outcome;
  }
  outcome.error = statusError(status);
  outcome.succeeded = outcome.error.empty();
  return outcome;
}

bool isOnSearchPath(const std::string& program) { return !findProgram(program).empty(); }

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
