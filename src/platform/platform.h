#pragma once
// The operating-system services tovrel needs, and nothing more. Everything above this header is
// portable; platform_posix.cpp and platform_windows.cpp implement it and CMake picks one.
// All texts are UTF-8, also on Windows, where the implementation converts at the boundary.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrel::platform {

// --- Process start-up and end ---------------------------------------------------------------

/// Puts the standard streams in binary mode and raises the soft limit on open files to the hard
/// limit, so that a batch of hundreds of uploads does not run out of descriptors.
void prepareProcess();

/// How many descriptors (files, sockets, pipes) the process may hold open at once.
std::size_t openDescriptorLimit();

/// Whether `osError`, an error code of the system such as a failed open or socket call gives,
/// means that the process or the system has no descriptor left.
bool isDescriptorShortage(long osError);

/// Whether the process cannot take one more descriptor right now: for telling why a library
/// that does not pass on the system's error failed to open a connection.
bool isOutOfDescriptors();

/// The command-line arguments after the program name, as UTF-8.
std::vector<std::string> processArguments(int argc, char** argv);

/// Ends the process at once with `status`, from any thread, without running destructors of
/// objects other threads may still be using.
[[noreturn]] void terminateProcess(int status);

// --- Console ----------------------------------------------------------------------------------

/// Writes bytes to standard output or standard error exactly as given: no line-end conversion.
/// A console window gets the text through its Unicode interface.
void writeStdout(std::string_view text);
void writeStderr(std::string_view text);

/// Whether standard error is a terminal (on Windows a console), where a line can be redrawn in
/// place; false for pipes and files.
bool stderrIsTerminal();

/// The width in columns of the terminal on standard error, or 0 when it is unknown.
std::size_t stderrColumns();

// --- Environment and clock --------------------------------------------------------------------

/// The value of an environment variable, or nothing when it is unset.
std::optional<std::string> environmentVariable(const std::string& name);

struct localDateTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
localDateTime localTimeNow();

// --- Paths and files --------------------------------------------------------------------------

struct pathStatus {
  bool exists = false;  // the status could be read (symbolic links followed)
  bool isDirectory = false;
  std::uint64_t size = 0;
  bool isRegular = false;  // a plain file on disk: not a pipe, device or other special file
};
pathStatus statusOf(const std::string& path);

/// `path` made absolute against the current directory and cleaned of ".", ".." and doubled
/// separators, without touching the file system beyond reading the current directory.
/// Empty when it cannot be made absolute.
std::string absolutePath(const std::string& path);

/// The last element of a path: the file's own name without directories.
std::string baseName(const std::string& path);

/// `directory` and `name` joined with the platform's separator.
std::string joinPath(const std::string& directory, const std::string& name);

/// A file opened for reading, closed when the object goes away.
class readableFile {
 public:
  readableFile() = default;
  readableFile(readableFile&& other) noexcept;
  readableFile& operator=(readableFile&& other) noexcept;
  readableFile(const readableFile&) = delete;
  readableFile& operator=(const readableFile&) = delete;
  ~readableFile();

  /// Opens `path`, which may also be a pipe or a device; on failure returns false and sets
  /// `error` to "open PATH: reason". Opening a named pipe waits for its writer.
  bool open(const std::string& path, std::string& error);
  bool isOpen() const;
  /// Whether the last failed open failed for want of a free descriptor.
  bool outOfDescriptors() const { return outOfDescriptors_; }
  void close();
  /// Reads up to `size` bytes at `offset`; returns the count (0 at the end) or -1 on failure.
  /// Only files on disk can be read at an offset.
  std::int64_t readAt(std::uint64_t offset, char* buffer, std::size_t size) const;
  /// Reads up to `size` bytes from where the last read ended, waiting for a pipe or device to
  /// give some; returns the count (0 at the end) or -1 on failure.
  std::int64_t readNext(char* buffer, std::size_t size) const;

 private:
  std::intptr_t handle_ = -1;
  bool outOfDescriptors_ = false;
};

/// A temporary file without a name in the user's temporary directory: no other process can
/// open it, and it is gone from the disk once closed, also when the process is killed.
class scratchFile {
 public:
  scratchFile() = default;
  scratchFile(const scratchFile&) = delete;
  scratchFile& operator=(const scratchFile&) = delete;
  ~scratchFile();

  /// Creates the file; on failure returns false and sets `error` to "CALL PATH: reason".
  bool create(std::string& error);
  bool isOpen() const;
  /// Writes `size` bytes after everything written so far; false (and `error`) on failure.
  bool append(const char* data, std::size_t size, std::string& error);
  /// Reads up to `size` bytes at `offset`; returns the count (0 at the end) or -1 on failure.
  std::int64_t readAt(std::uint64_t offset, char* buffer, std::size_t size) const;

 private:
  std::intptr_t handle_ = -1;
  std::uint64_t size_ = 0;
};

/// The user's temporary directory, or empty when it cannot be found.
std::string temporaryDirectory();

enum class createOutcome { created, alreadyExists, failed };
/// Creates `path` only if it does not exist yet, readable and writable by the user alone, and
/// writes `contents` to it. On failure `error` names the call, the path and the system's
/// reason, and a file that was created but not fully written is removed again.
createOutcome createExclusiveFile(const std::string& path, std::string_view contents,
                                  std::string& error);

/// Deletes a file; returns false (and sets `error`) on failure.
bool removeFile(const std::string& path, std::string& error);

// --- Child programs ---------------------------------------------------------------------------

struct processRequest {
  std::string program;                 // looked up by name on the executable search path
  std::vector<std::string> arguments;  // after the program name
  std::optional<std::string> input;    // fed to standard input, which is then closed
  bool captureOutput = false;          // capture standard output instead of discarding it
};

struct processOutcome {
  bool succeeded = false;  // started and ended with exit status 0
  std::string error;   // "exit status N", "exec: \"NAME\": executable file not found in $PATH", ...
  std::string output;  // captured standard output
};

/// Runs a program without a command interpreter and waits for it. On Windows the child ends
/// with the program, however the program ends. Every standard stream that is
/// neither fed nor captured is connected to the null device; standard error always is.
processOutcome runProcess(const processRequest& request);

/// Whether a program of that name can be found on the executable search path.
bool isOnSearchPath(const std::string& program);

/// While `path` is registered here, an interruption (Ctrl+C or Ctrl+Break, a closed console
/// window, a hang-up or a termination request) deletes that file before the program ends, so
/// that a temporary file handed to a child program is not left behind. On Windows the children
/// are ended first, and they end with the program in any case.
void removeOnInterruption(const std::string& path);
void stopRemovingOnInterruption(const std::string& path);

}  // namespace tovrel::platform
