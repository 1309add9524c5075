#pragma once
// Helpers for the clipboard tests: recording stand-ins for the programs the hand-offs start, and
// reading what they and the log left behind.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace tovrel::testing {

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
/// that no real clipboard or notification program can be reached. Each stand-in records into
/// the directory: NAME.args (one argument per line), NAME.in (its standard input) and, when
/// asked, a copy of the file named by one argument; then it exits with the given status.
class standIns {
 public:
  standIns() : path_("PATH", bin_.path()) {}

  void add(const std::string& name, int exitStatus = 0, int copyArgument = 0) {
    const std::string record = bin_ / name;
    std::string script = "#!/bin/sh\n";
    script += "printf '%s\\n' \"$@\" > '" + record + ".args'\n";
    script += "/bin/cat > '" + record + ".in'\n";
    if (copyArgument > 0) {
      script += "/bin/cat \"$" + std::to_string(copyArgument) + "\" > '" + record + ".file'\n";
    }
    script += "exit " + std::to_string(exitStatus) + "\n";
    const std::string program = bin_ / name;
    std::ofstream(program, std::ios::binary) << script;
    ::chmod(program.c_str(), 0755);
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
  std::string copiedFile(const std::string& name) const {
    return readWholeFile(bin_ / (name + ".file"));
  }

 private:
  scratchDirectory bin_;
  environmentSetting path_;
};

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

}  // namespace tovrel::testing
