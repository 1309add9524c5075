#pragma once
// Helpers shared by the unit tests: the names of table cases, scratch directories, an environment
// variable set for one scope, catching what goes to our own standard descriptors (and the log
// lines among it), reading files back, and stand-in programs that record how they were started.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tovrel::testing {

/// Names each case of a table after its `name` field, for INSTANTIATE_TEST_SUITE_P.
struct caseNameFromField {
  template <typename testCase>
  std::string operator()(const ::testing::TestParamInfo<testCase>& info) const {
    return info.param.name;
  }
};
inline constexpr caseNameFromField caseName{};

/// A fresh directory under the system's temporary directory, removed with all it holds.
class scratchDirectory {
 public:
  scratchDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tovrel-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    // The physical path, so that it compares equal to what the current directory reports.
    path_ = std::filesystem::canonical(pattern).string();
  }
  scratchDirectory(const scratchDirectory&) = delete;
  scratchDirectory& operator=(const scratchDirectory&) = delete;
  ~scratchDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

/// Sets (or, with nullopt, unsets) an environment variable until the end of the scope.
/// An environment lookup that answers from `table` instead of the process's environment.
inline std::function<std::optional<std::string>(const std::string&)> lookupIn(
    std::map<std::string, std::string> table) {
  return [table = std::move(table)](const std::string& name) -> std::optional<std::string> {
    const auto found = table.find(name);
    if (found == table.end()) return std::nullopt;
    return found->second;
  };
}

class environmentSetting {
 public:
  environmentSetting(std::string name, const std::optional<std::string>& value)
      : name_(std::move(name)) {
    if (const char* old = ::getenv(name_.c_str())) saved_ = old;
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  environmentSetting(const environmentSetting&) = delete;
  environmentSetting& operator=(const environmentSetting&) = delete;
  ~environmentSetting() {
    if (saved_) {
      ::setenv(name_.c_str(), saved_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

/// Makes `fd` refer to what `target` refers to, until `restore` (or the end of the scope) puts
/// the original back. The C streams are flushed at both ends, so that what was written before
/// and meanwhile goes where it was meant to. `target` stays open; the caller closes it.
class redirectedDescriptor {
 public:
  redirectedDescriptor(int fd, int target) : fd_(fd) {
    std::fflush(nullptr);
    saved_ = ::dup(fd_);
    if (saved_ < 0 || ::dup2(target, fd_) < 0) throw std::runtime_error("dup2 failed");
  }
  redirectedDescriptor(const redirectedDescriptor&) = delete;
  redirectedDescriptor& operator=(const redirectedDescriptor&) = delete;
  ~redirectedDescriptor() { restore(); }

  void restore() {
    if (saved_ < 0) return;
    std::fflush(nullptr);
    ::dup2(saved_, fd_);
    ::close(saved_);
    saved_ = -1;
  }

 private:
  int fd_;
  int saved_ = -1;
};

/// Sends everything written to `fd` into a pipe that a thread drains, until `finish` puts the
/// descriptor back. A pipe (not a file) shows interleaving of concurrent writes the way a
/// terminal or a reading program would see it. Only what was written meanwhile is caught.
class capturedDescriptor {
 public:
  explicit capturedDescriptor(int fd) : capturedDescriptor(fd, openPipe()) {}
  capturedDescriptor(const capturedDescriptor&) = delete;
  capturedDescriptor& operator=(const capturedDescriptor&) = delete;
  ~capturedDescriptor() { (void)finish(); }

  /// Puts the original descriptor back and returns everything written meanwhile.
  std::string finish() {
    if (reader_.joinable()) {
      redirection_.restore();  // closes the pipe's last write end, so the reader sees the end
      reader_.join();
    }
    return text_;
  }

 private:
  struct pipeEnds {
    int read;
    int write;
  };
  static pipeEnds openPipe() {
    int ends[2];
    if (::pipe(ends) != 0) throw std::runtime_error("pipe failed");
    return {ends[0], ends[1]};
  }

  capturedDescriptor(int fd, pipeEnds ends) : redirection_(fd, ends.write) {
    ::close(ends.write);
    reader_ = std::thread([this, readEnd = ends.read] {
      char buffer[65536];
      while (true) {
        const ssize_t got = ::read(readEnd, buffer, sizeof buffer);
        if (got <= 0) break;
        text_.append(buffer, std::size_t(got));
      }
      ::close(readEnd);
    });
  }

  redirectedDescriptor redirection_;
  std::string text_;
  std::thread reader_;
};

/// What a call wrote to standard output and standard error.
struct capturedStreams {
  std::string out;
  std::string err;
};

inline capturedStreams captureStreams(const std::function<void()>& call) {
  capturedDescriptor out(STDOUT_FILENO);
  capturedDescriptor err(STDERR_FILENO);
  call();
  return {out.finish(), err.finish()};
}

/// The diagnostic lines in `stderrText` without their "YYYY/MM/DD HH:MM:SS " prefix.
inline std::vector<std::string> logMessages(const std::string& stderrText) {
  std::vector<std::string> messages;
  std::size_t start = 0;
  while (start < stderrText.size()) {
    std::size_t end = stderrText.find('\n', start);
    if (end == std::string::npos) end = stderrText.size();
    const std::string line = stderrText.substr(start, end - start);
    messages.push_back(line.size() > 20 ? line.substr(20) : line);
    start = end + 1;
  }
  return messages;
}

/// The diagnostic lines a call wrote to standard error, as logMessages gives them.
inline std::vector<std::string> loggedMessages(const std::function<void()>& call) {
  capturedDescriptor err(STDERR_FILENO);
  call();
  return logMessages(err.finish());
}

inline std::string readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline bool exists(const std::string& path) { return std::filesystem::exists(path); }

/// The names of the files in `directory` that end in `suffix`.
inline std::vector<std::string> filesEndingIn(const std::string& directory,
                                              const std::string& suffix) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    if (name.size() >= suffix.size() && name.ends_with(suffix)) names.push_back(name);
  }
  return names;
}

/// A directory of stand-in programs that is the whole search path while the object lives, so
/// that no real program of the same name can be reached. Each stand-in records into the
/// directory: NAME.args (one argument per line), NAME.in (its standard input), NAME.stdin (what
/// its standard input is: a path such as /dev/null, or pipe:[...]) and, when asked, a copy of
/// the file named by one argument; then it runs the shell commands `then` and exits with the
/// given status. The stand-ins call other programs by absolute path only.
class standIns {
 public:
  standIns() : path_("PATH", bin_.path()) {}

  struct behaviour {
    int exitStatus = 0;
    int copyArgument = 0;  // the position of the argument naming a file to copy, if any
    std::string then;      // shell commands run after recording, before the exit
  };

  void add(const std::string& name, const behaviour& what) {
    const std::string record = bin_ / name;
    std::string script = "#!/bin/sh\n";
    script += "printf '%s\\n' \"$@\" > '" + record + ".args'\n";
    script += "/bin/readlink /proc/$$/fd/0 > '" + record + ".stdin'\n";
    script += "/bin/cat > '" + record + ".in'\n";
    if (what.copyArgument > 0) {
      script += "/bin/cat \"$" + std::to_string(what.copyArgument) + "\" > '" + record + ".file'\n";
    }
    script += what.then + "\n";
    script += "exit " + std::to_string(what.exitStatus) + "\n";
    const std::string program = bin_ / name;
    std::ofstream(program, std::ios::binary) << script;
    ::chmod(program.c_str(), 0755);
  }
  void add(const std::string& name, int exitStatus = 0, int copyArgument = 0) {
    add(name, behaviour{exitStatus, copyArgument, ""});
  }

  bool ran(const std::string& name) const { return exists(bin_ / (name + ".args")); }
  std::string arguments(const std::string& name) const {
    return readWholeFile(bin_ / (name + ".args"));
  }
  /// The arguments one by one; a stand-in run without arguments records one empty line.
  std::vector<std::string> argumentList(const std::string& name) const {
    std::vector<std::string> list;
    const std::string text = arguments(name);
    if (text == "\n") return list;
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t end = text.find('\n', start);
      list.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return list;
  }
  std::string input(const std::string& name) const { return readWholeFile(bin_ / (name + ".in")); }
  /// What the stand-in's standard input was, such as "/dev/null".
  std::string inputSource(const std::string& name) const {
    std::string source = readWholeFile(bin_ / (name + ".stdin"));
    if (!source.empty() && source.back() == '\n') source.pop_back();
    return source;
  }
  std::string copiedFile(const std::string& name) const {
    return readWholeFile(bin_ / (name + ".file"));
  }
  /// A file a stand-in's own commands wrote beside it, such as "$0.locale".
  std::string recorded(const std::string& fileName) const { return readWholeFile(bin_ / fileName); }

 private:
  scratchDirectory bin_;
  environmentSetting path_;
};

}  // namespace tovrel::testing
