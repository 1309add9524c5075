// Drives the Windows platform layer directly for the tests: each command calls one function
// and prints its result on standard output, so a test can compare it with what it expects.
//   probe absolute PATH | base PATH | status PATH | create PATH TEXT | read PATH OFFSET
//   probe next PATH       reads PATH from start to end in small pieces
//   probe scratch TEXT    keeps TEXT twice in a scratch file and reads it back from offset 1
//   probe env NAME | tempdir | found PROGRAM
//   probe feed BYTES      runs "probe echo" with BYTES bytes of input and checks the output
//   probe echo            copies standard input to standard output in small pieces
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace platform = tovrel::platform;

namespace {

void print(const std::string& text) { platform::writeStdout(text + "\n"); }

int echo() {
  char buffer[4096];
  DWORD got = 0;
  while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) &&
         got > 0) {
    DWORD written = 0;
    if (!::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), buffer, got, &written, nullptr)) return 1;
  }
  return 0;
}

int feed(std::size_t size) {
  std::string input(size, '\0');
  for (std::size_t i = 0; i < size; ++i) input[i] = char('a' + i % 26);
  const platform::processOutcome outcome = platform::runProcess({"probe", {"echo"}, input, true});
  print(outcome.succeeded && outcome.output == input ? "same" : "different: " + outcome.error);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  platform::prepareProcess();
  const std::vector<std::string> args = platform::processArguments(argc, argv);
  if (args.empty()) return 2;
  const std::string& command = args[0];
  const std::string argument = args.size() > 1 ? args[1] : "";
  if (command == "absolute") {
    print(platform::absolutePath(argument));
  } else if (command == "base") {
    print(platform::baseName(argument));
  } else if (command == "status") {
    const platform::pathStatus status = platform::statusOf(argument);
    print(std::to_string(status.exists) + " " + std::to_string(status.isDirectory) + " " +
          std::to_string(status.size) + " " + std::to_string(status.isRegular));
  } else if (command == "create" && args.size() > 2) {
    std::string error;
    const platform::createOutcome outcome = platform::createExclusiveFile(argument, args[2], error);
    print(outcome == platform::createOutcome::created         ? "created"
          : outcome == platform::createOutcome::alreadyExists ? "exists: " + error
                                                              : "failed: " + error);
  } else if (command == "read" && args.size() > 2) {
    platform::readableFile file;
    std::string error;
    if (!file.open(argument, error)) {
      print("failed: " + error);
      return 0;
    }
    char buffer[64];
    const std::int64_t got = file.readAt(std::strtoull(args[2].c_str(), nullptr, 10), buffer, 64);
    print(got < 0 ? "read failed" : std::string(buffer, std::size_t(got)));
  } else if (command == "env") {
    const std::optional<std::string> value = platform::environmentVariable(argument);
    print(value ? "=" + *value : "unset");
  } else if (command == "next") {
    platform::readableFile file;
    std::string error;
    if (!file.open(argument, error)) {
      print("failed: " + error);
      return 0;
    }
    std::string all;
    char buffer[3];
    std::int64_t got = 0;
    while ((got = file.readNext(buffer, sizeof buffer)) > 0) all.append(buffer, std::size_t(got));
    print(got < 0 ? "read failed" : all);
  } else if (command == "scratch") {
    platform::scratchFile file;
    std::string error;
    if (!file.create(error) || !file.append(argument.data(), argument.size(), error) ||
        !file.append(argument.data(), argument.size(), error)) {
      print("failed: " + error);
      return 0;
    }
    char buffer[64];
    const std::int64_t got = file.readAt(1, buffer, sizeof buffer);
    print(got < 0 ? "read failed" : std::string(buffer, std::size_t(got)));
  } else if (command == "tempdir") {
    print(platform::temporaryDirectory());
  } else if (command == "found") {
    print(platform::isOnSearchPath(argument) ? "yes" : "no");
  } else if (command == "feed") {
    return feed(std::strtoull(argument.c_str(), nullptr, 10));
  } else if (command == "echo") {
    return echo();
  } else {
    return 2;
  }
  return 0;
}
