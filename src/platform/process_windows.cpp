// Child programs on Windows: started directly with CreateProcessW, never through a command
// interpreter.
#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "platform/child_job_windows.h"
#include "platform/error_text_windows.h"
#include "platform/handle_windows.h"
#include "platform/interruption_windows.h"
#include "platform/process.h"
#include "platform/text_windows.h"
#include "platform/windows_api.h"

namespace tovrel::platform {

using namespace detail;

namespace {

// --- Program lookup ---------------------------------------------------------------------------

std::wstring lowerAscii(std::wstring text) {
  for (wchar_t& c : text) c = asciiLower(c);
  return text;
}

/// The extension of the last element of `path`, lower case and with its dot, or empty.
std::wstring extensionOf(const std::wstring& path) {
  const std::size_t dot = path.find_last_of(L'.');
  if (dot == std::wstring::npos) return {};
  const std::size_t separator = path.find_last_of(L"\\/:");
  if (separator != std::wstring::npos && separator > dot) return {};
  return lowerAscii(path.substr(dot));
}

std::vector<std::wstring> splitList(const std::wstring& list) {
  // PATH entries may be quoted to protect a ';' in a directory name: a ';' between quotation
  // marks does not end an entry, and the marks themselves are no part of it.
  std::vector<std::wstring> elements;
  std::wstring element;
  bool quoted = false;
  for (const wchar_t unit : list) {
    if (unit == L'"') {
      quoted = !quoted;
    } else if (unit == L';' && !quoted) {
      if (!element.empty()) elements.push_back(std::move(element));
      element.clear();
    } else {
      element += unit;
    }
  }
  if (!element.empty()) elements.push_back(std::move(element));
  return elements;
}

/// Whether the block entry `entry` ("NAME=VALUE") sets one of the variables `overridden` names.
/// Names are compared without regard to case, as Windows looks them up; an entry of a drive's
/// current directory ("=C:=C:\") has a name that begins with "=".
bool isOverridden(std::wstring_view entry, const std::vector<std::wstring>& overridden) {
  const std::size_t equals = entry.find(L'=', 1);
  if (equals == std::wstring_view::npos) return false;
  const std::wstring_view name = entry.substr(0, equals);
  return std::any_of(overridden.begin(), overridden.end(), [name](const std::wstring& other) {
    return other.size() == name.size() &&
           std::equal(other.begin(), other.end(), name.begin(),
                      [](wchar_t a, wchar_t b) { return std::towupper(a) == std::towupper(b); });
  });
}

/// Our environment block with the defaults added that it lacks and the overrides put in place,
/// each "NAME=VALUE" ended by a null and the block by one more; empty when there is nothing to
/// change, for the environment as it is.
std::wstring environmentBlock(const processRequest& request) {
  std::vector<std::wstring> overridden;
  std::wstring added;
  for (const auto& [name, value] : request.environmentOverrides) {
    overridden.push_back(widen(name));
    if (value) {
      added += overridden.back() + L'=' + widen(*value);
      added += L'\0';
    }
  }
  for (const auto& [name, value] : request.environmentDefaults) {
    const std::wstring wideName = widen(name);
    if (wideVariable(wideName.c_str()) || isOverridden(wideName + L'=', overridden)) continue;
    added += wideName + L'=' + widen(value);
    added += L'\0';
  }
  if (added.empty() && overridden.empty()) return {};
  std::wstring block;
  if (wchar_t* const current = ::GetEnvironmentStringsW()) {
    for (const wchar_t* entry = current; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
      if (isOverridden(entry, overridden)) continue;
      block += entry;
      block += L'\0';
    }
    ::FreeEnvironmentStringsW(current);
  }
  // A block must hold one entry at least before the null that ends it.
  if (block.empty() && added.empty()) added = std::wstring(1, L'\0');
  return block + added + L'\0';
}

/// Only real executables are started: anything else (a batch file above all) would need a
/// command interpreter, which would read the arguments by rules of its own.
bool isStartable(const std::wstring& path) {
  const std::wstring extension = extensionOf(path);
  return extension == L".exe" || extension == L".com";
}

bool isPlainFile(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

/// The startable file `name` stands for in `directory`: the name itself when it has an
/// extension, else the name with the first extension of PATHEXT that gives a startable file.
/// The first file found that cannot be started is kept in `unstartable` if that is still empty.
std::wstring findIn(const std::wstring& directory, const std::wstring& name,
                    const std::vector<std::wstring>& extensions, std::wstring& unstartable) {
  std::wstring base = directory;
  if (!base.empty() && !isSeparator(base.back())) base += L'\\';
  base += name;
  const auto usable = [&unstartable](const std::wstring& candidate) {
    if (!isPlainFile(candidate)) return false;
    if (isStartable(candidate)) return true;
    if (unstartable.empty()) unstartable = candidate;
    return false;
  };
  if (!extensionOf(name).empty() && usable(base)) return base;
  for (const std::wstring& extension : extensions) {
    const std::wstring candidate = base + extension;
    if (usable(candidate)) return candidate;
  }
  return {};
}

/// The path of `program`, searched in the PATH directories in order, or empty. A batch file
/// (a shim of some installer, say) does not end the search: a real program further on is what
/// runs. Only when there is none is the first file that cannot be started returned, so that
/// the error can name it. The current directory is searched only when PATH names it: finding
/// a program planted in whatever directory the user happens to be in is not what a name on
/// the search path means.
std::wstring findProgram(const std::string& program) {
  if (program.empty()) return {};
  const std::wstring name = widen(program);
  std::vector<std::wstring> extensions = splitList(wideVariable(L"PATHEXT").value_or(L""));
  if (extensions.empty()) extensions = {L".com", L".exe", L".bat", L".cmd"};
  std::wstring unstartable;
  if (name.find_first_of(L"\\/:") != std::wstring::npos) {
    const std::wstring found = findIn(L"", name, extensions, unstartable);
    return found.empty() ? unstartable : found;
  }
  for (const std::wstring& directory : splitList(wideVariable(L"PATH").value_or(L""))) {
    std::wstring found = findIn(directory, name, extensions, unstartable);
    if (!found.empty()) return found;
  }
  return unstartable;
}

std::string notFoundError(const std::string& program) {
  return "exec: \"" + program + "\": executable file not found in %PATH%";
}

// --- Command line -----------------------------------------------------------------------------

/// Appends `argument` so that the C runtime's parser gives it back unchanged: quoted when it is
/// empty or holds a blank, tab or quotation mark; backslashes doubled where a quotation mark
/// follows them, inside or at the end of the quotes.
void appendArgument(std::wstring& line, const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

std::wstring commandLine(const std::string& program, const std::vector<std::string>& arguments) {
  // The program name is read by simpler rules (quotes only, no escapes); it holds no quote.
  const std::wstring name = widen(program);
  std::wstring line;
  if (name.find_first_of(L" \t") != std::wstring::npos) {
    line = L'"' + name + L'"';
  } else {
    line = name;
  }
  for (const std::string& argument : arguments) {
    line += L' ';
    appendArgument(line, widen(argument));
  }
  return line;
}

// CreateProcessW takes at most 32767 characters, the terminating null included.
constexpr std::size_t commandLineLimit = 32767;

// --- Talking to a child -----------------------------------------------------------------------

struct pipeEnds {
  ownedHandle readEnd;
  ownedHandle writeEnd;
};

/// A pipe whose end `childEnd` (read or write) is inheritable and whose other end is not, so
/// the child never holds our end and sees the end of its input when we close it.
bool openPipe(pipeEnds& ends, bool childReads, std::string& error) {
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!::CreatePipe(&readEnd, &writeEnd, nullptr, 0)) {
    error = "CreatePipe: " + reasonOf(::GetLastError());
    return false;
  }
  ends.readEnd = ownedHandle(readEnd);
  ends.writeEnd = ownedHandle(writeEnd);
  const HANDLE childEnd = childReads ? readEnd : writeEnd;
  if (!::SetHandleInformation(childEnd, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
    error = "SetHandleInformation: " + reasonOf(::GetLastError());
    return false;
  }
  return true;
}

bool openNullDevice(ownedHandle& device, std::string& error) {
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  device = ownedHandle(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_EXISTING,
                                     0, nullptr));
  if (!device.valid()) {
    error = callError("CreateFile", "NUL", ::GetLastError());
    return false;
  }
  return true;
}

/// The attribute list that limits what the child inherits to the handles named in it, so
/// that handles other threads make inheritable at the same time stay out of the child.
class inheritedHandles {
 public:
  explicit inheritedHandles(std::vector<HANDLE> handles) : handles_(std::move(handles)) {}
  inheritedHandles(const inheritedHandles&) = delete;
  inheritedHandles& operator=(const inheritedHandles&) = delete;
  ~inheritedHandles() {
    if (list_ != nullptr) ::DeleteProcThreadAttributeList(list_);
  }

  bool prepare(std::string& error) {
    SIZE_T size = 0;
    (void)::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) {
      error = "InitializeProcThreadAttributeList: " + reasonOf(::GetLastError());
      return false;
    }
    list_ = list;
    if (!::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                     handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      error = "UpdateProcThreadAttribute: " + reasonOf(::GetLastError());
      return false;
    }
    return true;
  }
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::vector<HANDLE> handles_;
  std::vector<unsigned char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

/// A started child, ended and waited for when the object goes away unwaited (only when talking
/// to it failed), so that no child outlives the call.
class childProcess {
 public:
  explicit childProcess(HANDLE process) : process_(process) {}
  ~childProcess() { end(); }
  childProcess(const childProcess&) = delete;
  childProcess& operator=(const childProcess&) = delete;

  /// Ends the child unless it has been waited for; its pipes break, which stops our side.
  void end() {
    if (waited_ || !process_.valid()) return;
    waited_ = true;
    ::TerminateProcess(process_.get(), 1);
    ::WaitForSingleObject(process_.get(), INFINITE);
  }

  /// The exit code, or nothing when waiting fails (`error` then holds why).
  std::optional<DWORD> wait(std::string& error) {
    waited_ = true;
    if (::WaitForSingleObject(process_.get(), INFINITE) != WAIT_OBJECT_0) {
      error = "WaitForSingleObject: " + reasonOf(::GetLastError());
      return std::nullopt;
    }
    DWORD code = 0;
    if (!::GetExitCodeProcess(process_.get(), &code)) {
      error = "GetExitCodeProcess: " + reasonOf(::GetLastError());
      return std::nullopt;
    }
    return code;
  }

 private:
  ownedHandle process_;
  bool waited_ = false;
};

/// Writes the child's input on a thread of its own, so that a child that writes much output
/// before it reads all its input never waits on us while we wait on it. The pipe is closed
/// when all is written or the child stopped reading; the thread is joined on destruction.
class inputFeeder {
 public:
  inputFeeder(ownedHandle pipe, std::string_view input)
      : thread_([pipe = std::move(pipe), input]() mutable {
          while (!input.empty()) {
            DWORD written = 0;
            const DWORD chunk = DWORD(std::min<std::size_t>(input.size(), 1u << 20));
            // A failure means the child closed its input; its exit status tells whether
            // that is bad.
            if (!::WriteFile(pipe.get(), input.data(), chunk, &written, nullptr)) break;
            input.remove_prefix(written);
          }
          pipe.reset();
        }) {}
  inputFeeder(const inputFeeder&) = delete;
  inputFeeder& operator=(const inputFeeder&) = delete;
  ~inputFeeder() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};

/// Reads the pipe until the child and everything it started have closed their ends.
bool readAll(const ownedHandle& pipe, std::string& output, std::string& error) {
  char buffer[65536];
  while (true) {
    DWORD got = 0;
    if (!::ReadFile(pipe.get(), buffer, sizeof buffer, &got, nullptr)) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_BROKEN_PIPE) return true;
      error = "ReadFile: " + reasonOf(code);
      return false;
    }
    output.append(buffer, got);
  }
}

}  // namespace

// --- Child programs ---------------------------------------------------------------------------

result<std::string> runProcess(const processRequest& request) {
  result<std::string> outcome;
  const std::wstring executable = findProgram(request.program);
  if (executable.empty()) {
    outcome.error = notFoundError(request.program);
    return outcome;
  }
  if (!isStartable(executable)) {
    outcome.error = "exec: \"" + request.program + "\": " + narrow(executable) +
                    ": not started: only .exe and .com programs run without a command interpreter";
    return outcome;
  }
  std::wstring line = commandLine(request.program, request.arguments);
  if (line.size() >= commandLineLimit) {
    outcome.error = "exec: \"" + request.program + "\": the command line is " +
                    std::to_string(line.size()) + " characters long; Windows allows at most " +
                    std::to_string(commandLineLimit - 1);
    return outcome;
  }

  ownedHandle nullDevice;
  pipeEnds input;
  pipeEnds output;
  if (!openNullDevice(nullDevice, outcome.error)) return outcome;
  if (request.input.has_value() && !openPipe(input, true, outcome.error)) return outcome;
  if (request.captureOutput && !openPipe(output, false, outcome.error)) return outcome;

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input.readEnd.valid() ? input.readEnd.get() : nullDevice.get();
  startup.StartupInfo.hStdOutput =
      output.writeEnd.valid() ? output.writeEnd.get() : nullDevice.get();
  startup.StartupInfo.hStdError = nullDevice.get();

  std::vector<HANDLE> handles{nullDevice.get()};
  if (input.readEnd.valid()) handles.push_back(input.readEnd.get());
  if (output.writeEnd.valid()) handles.push_back(output.writeEnd.get());
  inheritedHandles inherited(std::move(handles));
  if (!inherited.prepare(outcome.error)) return outcome;
  startup.lpAttributeList = inherited.get();

  endInterruptedOnInterruption();
  std::wstring environment = environmentBlock(request);
  PROCESS_INFORMATION started{};
  // No console window of its own for a console child, and the environment passed on with the
  // defaults the request adds.
  // Suspended until it is in the job, so that nothing it starts escapes the job.
  const DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT |
                      CREATE_SUSPENDED;
  if (!::CreateProcessW(executable.c_str(), line.data(), nullptr, nullptr, TRUE, flags,
                        environment.empty() ? nullptr : environment.data(), nullptr,
                        &startup.StartupInfo, &started)) {
    outcome.error = callError("CreateProcess", narrow(executable), ::GetLastError());
    return outcome;
  }
  ownedHandle thread(started.hThread);
  childProcess child(started.hProcess);
  // Without a job (the system refused one, or tovrel runs in a job that allows no other) the
  // child still runs; it just does not end with us.
  if (const HANDLE job = childJob()) (void)::AssignProcessToJobObject(job, started.hProcess);
  if (::ResumeThread(thread.get()) == DWORD(-1)) {
    outcome.error = "ResumeThread: " + reasonOf(::GetLastError());
    return outcome;
  }
  thread.reset();
  // Our copies of the child's ends must go, or the child would never see the end of its input
  // and we would never see the end of its output.
  input.readEnd.reset();
  output.writeEnd.reset();
  nullDevice.reset();

  {
    std::optional<inputFeeder> feeder;
    if (input.writeEnd.valid()) feeder.emplace(std::move(input.writeEnd), *request.input);
    if (output.readEnd.valid() && !readAll(output.readEnd, outcome.value, outcome.error)) {
      child.end();  // before the feeder is joined: it may be waiting for the child to read
      return outcome;
    }
  }
  const std::optional<DWORD> code = child.wait(outcome.error);
  if (!code) return outcome;
  // The interruption ended the child too, and ends this program in a moment.
  if (*code == UINT(STATUS_CONTROL_C_EXIT) && isEndingInterrupted()) endInterrupted();
  if (*code != 0) outcome.error = "exit status " + std::to_string(*code);
  return outcome;
}

bool isOnSearchPath(const std::string& program) {
  const std::wstring executable = findProgram(program);
  return !executable.empty() && isStartable(executable);
}

}  // namespace tovrel::platform
