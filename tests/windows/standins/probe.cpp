// Drives the Windows platform layer directly for the tests: each command calls one function
// and prints its result on standard output, so a test can compare it with what it expects.
//   probe absolute PATH | base PATH | status PATH | create PATH TEXT | read PATH OFFSET
//   probe next PATH       reads PATH from start to end in small pieces
//   probe scratch TEXT    keeps TEXT twice in a scratch file and reads it back from offset 1
//   probe env NAME | tempdir | found PROGRAM
//   probe share PATH      opens PATH for reading while an editor holds it open with delete
//                         sharing, then lets the editor rename it during the read
//   probe versions PATH   compares the version of PATH as it is, once written over in place
//                         and once another file is renamed over it
//   probe feed BYTES      runs "probe echo" with BYTES bytes of input and checks the output
//   probe echo            copies standard input to standard output in small pieces
//   probe launch NAME=VALUE... -- PROGRAM ARGUMENT...
//                         runs PROGRAM with the variables set, its standard streams ours, and
//                         ends with its exit status: Wine takes TEMP and TMP from the prefix's
//                         registry for a program started from Unix, but passes them on from
//                         one Windows program to the next
//   probe pause MICROSECONDS
//                         pauses briefly five times for MICROSECONDS and prints the shortest
//                         of the five waits, in microseconds
//   probe childenv NAME VALUE|-
//                         runs "probe env NAME" with NAME set to VALUE, or with "-" removed,
//                         in its environment, and prints what it printed
//   probe pipe NAME TEXT  makes the named pipe NAME with one instance, prints "listening", and
//                         writes TEXT to its first client, then ends
//   probe unstreamed null|invalid PROGRAM ARGUMENT...
//                         runs PROGRAM with standard input and error ours but no standard
//                         output (a null or an invalid handle in its place), and ends with its
//                         exit status
#include <windows.h>
// windows.h first: shellapi.h needs its types.
#include <shellapi.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/pause.h"
#include "platform/process.h"
#include "platform/startup.h"
#include "platform/temp_files.h"
#include "platform/text_windows.h"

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
  const platform::result<std::string> outcome =
      platform::runProcess({"probe", {"echo"}, input, true});
  print(outcome && outcome.value == input ? "same" : "different: " + outcome.error);
  return 0;
}

/// What an editor that just saved `path` does around an upload of it: it holds the file open
/// with every kind of sharing, and renames it (to PATH.renamed) while the upload reads it.
void share(const std::string& path) {
  const std::wstring wide(path.begin(), path.end());  // the tests' paths are ASCII
  HANDLE editor = ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (editor == INVALID_HANDLE_VALUE) {
    print("editor cannot open");
    return;
  }
  platform::readableFile file;
  const platform::status opened = file.open(path);
  ::CloseHandle(editor);
  if (!opened) {
    print("open failed: " + opened.error);
    return;
  }
  const std::wstring renamed = wide + L".renamed";
  if (!::MoveFileExW(wide.c_str(), renamed.c_str(), 0)) {
    print("rename failed: " + std::to_string(::GetLastError()));
    return;
  }
  char buffer[64];
  const platform::result<std::size_t> got = file.readAt(0, buffer, sizeof buffer);
  print(!got ? "read failed" : "read " + std::string(buffer, got.value));
}

/// Writes `text` into `path` from its start, keeping the file, or into a new file there.
bool writeInto(const std::wstring& path, const std::string& text, DWORD disposition) {
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = ::WriteFile(file, text.data(), DWORD(text.size()), &written, nullptr) &&
                  written == text.size();
  ::CloseHandle(file);
  return ok;
}

/// The version of `path` while it is read, after another reader opened it, after it was
/// written over in place (the same bytes count) and after another file was renamed over it.
void versions(const std::string& path) {
  const std::wstring wide(path.begin(), path.end());  // the tests' paths are ASCII
  platform::readableFile file;
  platform::readableFile other;
  if (!file.open(path) || !other.open(path)) {
    print("open failed");
    return;
  }
  const platform::result<platform::fileVersion> counted = file.version();
  const platform::result<platform::fileVersion> again = other.version();
  if (!counted || !again) {
    print("version failed: " + counted.error + again.error);
    return;
  }
  std::string outcome = again.value == counted.value ? "same" : "different";
  if (!writeInto(wide, "other bytes", OPEN_EXISTING)) {
    print("write failed: " + std::to_string(::GetLastError()));
    return;
  }
  const platform::fileVersion written = file.version().value;
  outcome += written == counted.value ? "; written over: same" : "; written over: changed";
  if (written.number == counted.value.number) outcome += ", same number";
  file.close();
  other.close();
  const std::wstring fresh = wide + L".new";
  if (!writeInto(fresh, "other bytes", CREATE_ALWAYS) ||
      !::MoveFileExW(fresh.c_str(), wide.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    print("rename failed: " + std::to_string(::GetLastError()));
    return;
  }
  platform::readableFile renamed;
  if (!renamed.open(path)) {
    print("open failed");
    return;
  }
  const platform::fileVersion replaced = renamed.version().value;
  outcome += replaced.number == written.number ? "; renamed over: same number"
                                               : "; renamed over: another file";
  print(outcome);
}

/// The command line of `arguments`, quoted for the C runtime's parser; enough for the tests'
/// arguments, which hold no quotation marks.
std::wstring quotedLine(const std::vector<std::wstring>& arguments) {
  std::wstring line;
  for (const std::wstring& argument : arguments) {
    if (!line.empty()) line += L' ';
    if (argument.empty() || argument.find_first_of(L" \t") != std::wstring::npos) {
      line += L'"' + argument;
      // A closing quote after backslashes would be read as an escaped quote.
      if (argument.back() == L'\\') line += L'\\';
      line += L'"';
    } else {
      line += argument;
    }
  }
  return line;
}

/// Runs `program` (its path, then its arguments) as `startup` says, inheriting our handles, and
/// gives its exit status, or 3 when it cannot start.
int runToEnd(const std::vector<std::wstring>& program, STARTUPINFOW& startup) {
  std::wstring line = quotedLine(program);
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(program[0].c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &startup, &started)) {
    return 3;
  }
  ::WaitForSingleObject(started.hProcess, INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(started.hProcess, &code);
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
  return int(code);
}

int launch() {
  int count = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::wstring> program;
  bool afterSeparator = false;
  for (int i = 2; i < count; ++i) {
    const std::wstring argument = wide[i];
    if (afterSeparator) {
      program.push_back(argument);
    } else if (argument == L"--") {
      afterSeparator = true;
    } else {
      const std::size_t equals = argument.find(L'=');
      if (equals == std::wstring::npos) return 2;
      ::SetEnvironmentVariableW(argument.substr(0, equals).c_str(),
                                argument.substr(equals + 1).c_str());
    }
  }
  ::LocalFree(wide);
  if (program.empty()) return 2;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  return runToEnd(program, startup);
}

int unstreamed() {
  int count = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  const std::vector<std::wstring> arguments(wide, wide + count);
  ::LocalFree(wide);
  if (count < 4) return 2;
  const std::wstring& kind = arguments[2];
  const std::vector<std::wstring> program(arguments.begin() + 3, arguments.end());
  if (kind != L"null" && kind != L"invalid") return 2;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = kind == L"null" ? nullptr : INVALID_HANDLE_VALUE;
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  return runToEnd(program, startup);
}

long long shortestPause(long long microseconds) {
  long long shortest = -1;
  for (int i = 0; i < 5; ++i) {
    const auto start = std::chrono::steady_clock::now();
    platform::pauseBriefly(std::chrono::microseconds(microseconds));
    const auto waited = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
    if (shortest < 0 || waited < shortest) shortest = waited;
  }
  return shortest;
}

// What a program that hands its image over a named pipe does: one client gets it.
int servePipe(const std::string& name, const std::string& text) {
  const std::wstring wide = platform::detail::widen(name);
  const HANDLE pipe = ::CreateNamedPipeW(wide.c_str(), PIPE_ACCESS_OUTBOUND,
                                         PIPE_TYPE_BYTE | PIPE_WAIT, 1, 65536, 65536, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) {
    print("failed");
    return 1;
  }
  print("listening");
  if (!::ConnectNamedPipe(pipe, nullptr) && ::GetLastError() != ERROR_PIPE_CONNECTED) return 1;
  DWORD written = 0;
  const bool wrote = ::WriteFile(pipe, text.data(), DWORD(text.size()), &written, nullptr);
  // Closed without disconnecting, so that the client still reads what was written, then its end.
  ::FlushFileBuffers(pipe);
  ::CloseHandle(pipe);
  return wrote && written == text.size() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  platform::prepareProcess();
  const std::vector<std::string> args = platform::processArguments(argc, argv);
  if (args.empty()) return 2;
  const std::string& command = args[0];
  const std::string argument = args.size() > 1 ? args[1] : "";
  if (command == "absolute") {
    const platform::result<std::string> absolute = platform::absolutePath(argument);
    print(absolute ? absolute.value : "failed: " + absolute.error);
  } else if (command == "base") {
    print(platform::baseName(argument));
  } else if (command == "status") {
    const platform::pathStatus status = platform::statusOf(argument);
    print(std::to_string(status.exists) + " " + std::to_string(status.isDirectory) + " " +
          std::to_string(status.size) + " " + std::to_string(status.isRegular));
  } else if (command == "remove") {
    const platform::status removed = platform::removeFile(argument);
    print(removed ? "removed" : "failed: " + removed.error);
  } else if (command == "create" && args.size() > 2) {
    const platform::result<platform::createOutcome> outcome =
        platform::createExclusiveFile(argument, args[2]);
    print(!outcome                                            ? "failed: " + outcome.error
          : outcome.value == platform::createOutcome::created ? "created"
                                                              : "exists");
  } else if (command == "read" && args.size() > 2) {
    platform::readableFile file;
    const platform::status opened = file.open(argument);
    if (!opened) {
      print("failed: " + opened.error);
      return 0;
    }
    char buffer[64];
    const platform::result<std::size_t> got =
        file.readAt(std::strtoull(args[2].c_str(), nullptr, 10), buffer, 64);
    print(!got ? "read failed" : std::string(buffer, got.value));
  } else if (command == "env") {
    const std::optional<std::string> value = platform::environmentVariable(argument);
    print(value ? "=" + *value : "unset");
  } else if (command == "next") {
    platform::readableFile file;
    const platform::status opened = file.open(argument);
    if (!opened) {
      print("failed: " + opened.error);
      return 0;
    }
    std::string all;
    char buffer[3];
    platform::result<std::size_t> got;
    while ((got = file.readNext(buffer, sizeof buffer)) && got.value > 0) {
      all.append(buffer, got.value);
    }
    print(!got ? "read failed" : all);
  } else if (command == "scratch") {
    platform::scratchFile file;
    platform::status written = file.create();
    if (written) written = file.append(argument.data(), argument.size());
    if (written) written = file.append(argument.data(), argument.size());
    if (!written) {
      print("failed: " + written.error);
      return 0;
    }
    char buffer[64];
    const platform::result<std::size_t> got = file.readAt(1, buffer, sizeof buffer);
    print(!got ? "read failed" : std::string(buffer, got.value));
  } else if (command == "tempdir") {
    const platform::result<std::string> directory = platform::temporaryDirectory();
    print(directory ? directory.value : "failed: " + directory.error);
  } else if (command == "found") {
    print(platform::isOnSearchPath(argument) ? "yes" : "no");
  } else if (command == "feed") {
    return feed(std::strtoull(argument.c_str(), nullptr, 10));
  } else if (command == "echo") {
    return echo();
  } else if (command == "versions") {
    versions(argument);
  } else if (command == "share") {
    share(argument);
  } else if (command == "launch") {
    return launch();
  } else if (command == "unstreamed") {
    return unstreamed();
  } else if (command == "childenv" && args.size() > 2) {
    platform::processRequest request{"probe", {"env", argument}, std::nullopt, true};
    request.environmentOverrides = {
        {argument, args[2] == "-" ? std::nullopt : std::optional<std::string>(args[2])}};
    const platform::result<std::string> seen = platform::runProcess(request);
    platform::writeStdout(seen ? seen.value : "failed: " + seen.error + "\n");
  } else if (command == "pipe" && args.size() > 2) {
    return servePipe(argument, args[2]);
  } else if (command == "pause") {
    print(std::to_string(shortestPause(std::strtoll(argument.c_str(), nullptr, 10))));
  } else {
    return 2;
  }
  return 0;
}
