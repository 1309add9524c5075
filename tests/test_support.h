#pragma once
// Helpers shared by the unit tests: a scratch directory, an environment variable set for one
// scope, catching what goes to one of our own standard descriptors, and reading a file whole.

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

namespace tovrel::testing {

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

/// Sends everything written to `fd` into a pipe that a thread drains, until `finish` puts the
/// descriptor back. A pipe (not a file) shows interleaving of concurrent writes the way a
/// terminal or a reading program would see it. The C streams are flushed at both ends, so that
/// only what was written meanwhile is caught.
class capturedDescriptor {
 public:
  explicit capturedDescriptor(int fd) : fd_(fd) {
    std::fflush(nullptr);
    int ends[2];
    if (::pipe(ends) != 0) throw std::runtime_error("pipe failed");
    saved_ = ::dup(fd_);
    ::dup2(ends[1], fd_);
    ::close(ends[1]);
    reader_ = std::thread([this, readEnd = ends[0]] {
      char buffer[65536];
      while (true) {
        const ssize_t got = ::read(readEnd, buffer, sizeof buffer);
        if (got <= 0) break;
        text_.append(buffer, std::size_t(got));
      }
      ::close(readEnd);
    });
  }
  capturedDescriptor(const capturedDescriptor&) = delete;
  capturedDescriptor& operator=(const capturedDescriptor&) = delete;
  ~capturedDescriptor() { (void)finish(); }

  /// Puts the original descriptor back and returns everything written meanwhile.
  std::string finish() {
    if (saved_ >= 0) {
      std::fflush(nullptr);
      ::dup2(saved_, fd_);  // closes the pipe's last write end, so the reader sees the end
      ::close(saved_);
      saved_ = -1;
      reader_.join();
    }
    return text_;
  }

 private:
  int fd_;
  int saved_ = -1;
  std::string text_;
  std::thread reader_;
};

inline std::string readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace tovrel::testing
