// The platform layer on Windows: Win32 calls, UTF-16 only at the boundary, and child programs
// started directly with CreateProcessW, never through a command interpreter.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// windows.h first: shellapi.h needs its types.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "base/ascii.h"
#include "base/utf8.h"
#include "platform/platform.h"
#include "platform/windows_path_text.h"

namespace tovrel::platform {

namespace {

// --- Text conversion --------------------------------------------------------------------------
//
// Windows names may hold UTF-16 code units that pair with nothing. They are carried through
// UTF-8 as the three-byte form of the lone surrogate, so that a file name taken from the command
// line reaches CreateFileW unchanged. Any other malformed UTF-8 becomes U+FFFD.

std::wstring widen(std::string_view text) {
  const std::u16string units = utf16FromUtf8(text, encodedSurrogates::accepted);
  return std::wstring(units.begin(), units.end());
}

std::string narrow(std::wstring_view wide) {
  return utf8FromUtf16(std::u16string(wide.begin(), wide.end()));
}

// --- Paths ----------------------------------------------------------------------------------

std::u16string units(std::wstring_view wide) { return std::u16string(wide.begin(), wide.end()); }
std::wstring wideOf(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }

/// `path` made absolute by the system, which also resolves "." and ".." and writes every "/" as
/// a backslash, without the separators at its end. Empty when it cannot be made absolute.
std::wstring fullPathOf(const std::wstring& path) {
  if (path.empty()) return {};
  std::wstring full(MAX_PATH, L'\0');
  while (true) {
    const DWORD length = ::GetFullPathNameW(path.c_str(), DWORD(full.size()), full.data(), nullptr);
    if (length == 0) return {};
    if (length < full.size()) {
      full.resize(length);
      return wideOf(withoutTrailingSeparators(units(full)));
    }
    full.resize(length);  // too small: `length` counts the terminating null
  }
}

/// The path the file functions are given for `path`. Plain paths must stay below the system's
/// length limit unless long paths are turned on for the whole system, so a path that is that
/// long once absolute goes in its absolute, extended-length form; a shorter one goes as it is.
std::wstring systemPath(const std::string& path) {
  std::wstring wide = widen(path);
  const std::wstring full = fullPathOf(wide);
  if (full.size() < plainPathLimit) return wide;
  return wideOf(extendedLengthPath(units(full)));
}

// --- Handles ----------------------------------------------------------------------------------

/// An owned kernel handle, closed when the object goes away.
class ownedHandle {
 public:
  ownedHandle() = default;
  explicit ownedHandle(HANDLE handle) : handle_(handle) {}
  ownedHandle(ownedHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  ownedHandle& operator=(ownedHandle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  ownedHandle(const ownedHandle&) = delete;
  ownedHandle& operator=(const ownedHandle&) = delete;
  ~ownedHandle() { reset(); }

  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  void reset() { (void)close(); }
  /// Closes now and returns the error of a failing CloseHandle, or 0.
  DWORD close() {
    if (!valid()) {
      handle_ = nullptr;
      return 0;
    }
    const BOOL closed = ::CloseHandle(std::exchange(handle_, nullptr));
    return closed ? 0 : ::GetLastError();
  }

 private:
  HANDLE handle_ = nullptr;
};

struct localFreeDeleter {
  void operator()(void* memory) const { ::LocalFree(memory); }
};

// --- Error texts ------------------------------------------------------------------------------

/// The system's reason for `code`, starting in lower case and without the closing full stop,
/// so that it reads as the end of a message.
std::string reasonOf(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPWSTR>(&buffer),
      0, nullptr);
  const std::unique_ptr<wchar_t, localFreeDeleter> owned(buffer);
  std::string reason = length > 0 ? narrow(std::wstring_view(buffer, length)) : std::string();
  while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n' ||
                             reason.back() == ' ' || reason.back() == '.')) {
    reason.pop_back();
  }
  if (reason.empty()) return "error " + std::to_string(code);
  return lowerInitial(reason);
}

/// "CALL PATH: REASON", the form of every file error.
std::string callError(std::string_view call, const std::string& path, DWORD code) {
  std::string text(call);
  text += ' ';
  text += path;
  text += ": ";
  text += reasonOf(code);
  return text;
}

// --- Console ----------------------------------------------------------------------------------

void writeAll(DWORD which, std::string_view text) {
  const HANDLE stream = ::GetStdHandle(which);
  if (stream == nullptr || stream == INVALID_HANDLE_VALUE || text.empty()) return;
  DWORD mode = 0;
  if (::GetConsoleMode(stream, &mode)) {
    // A console shows UTF-16 through WriteConsoleW whatever its code page is.
    const std::wstring wide = widen(text);
    std::wstring_view rest(wide);
    while (!rest.empty()) {
      DWORD written = 0;
      // Pieces never end inside a surrogate pair: each half alone would be shown as garbage.
      const DWORD chunk = DWORD(utf16PieceLength(rest, 8192));
      if (!::WriteConsoleW(stream, rest.data(), chunk, &written, nullptr) || written == 0) return;
      rest.remove_prefix(written);
    }
    return;
  }
  // Files and pipes get the bytes as they are: no code page, no line-end conversion.
  while (!text.empty()) {
    DWORD written = 0;
    const DWORD chunk = DWORD(std::min<std::size_t>(text.size(), 1u << 30));
    if (!::WriteFile(stream, text.data(), chunk, &written, nullptr)) return;
    text.remove_prefix(written);
  }
}

// --- Program lookup ---------------------------------------------------------------------------

std::wstring lowerAscii(std::wstring text) {
  for (wchar_t& c : text) c = asciiLower(c);
  return text;
}

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

/// The extension of the last element of `path`, lower case and with its dot, or empty.
std::wstring extensionOf(const std::wstring& path) {
  const std::size_t dot = path.find_last_of(L'.');
  if (dot == std::wstring::npos) return {};
  const std::size_t separator = path.find_last_of(L"\\/:");
  if (separator != std::wstring::npos && separator > dot) return {};
  return lowerAscii(path.substr(dot));
}

std::vector<std::wstring> splitList(const std::wstring& list) {
  std::vector<std::wstring> elements;
  std::size_t begin = 0;
  while (begin <= list.size()) {
    std::size_t end = list.find(L';', begin);
    if (end == std::wstring::npos) end = list.size();
    std::wstring element = list.substr(begin, end - begin);
    // PATH entries may be quoted to protect a ';' in a directory name.
    if (element.size() >= 2 && element.front() == L'"' && element.back() == L'"') {
      element = element.substr(1, element.size() - 2);
    }
    if (!element.empty()) elements.push_back(std::move(element));
    begin = end + 1;
  }
  return elements;
}

std::optional<std::wstring> wideVariable(const wchar_t* name) {
  std::wstring value(256, L'\0');
  while (true) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD length = ::GetEnvironmentVariableW(name, value.data(), DWORD(value.size()));
    if (length == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::wstring();
    }
    if (length < value.size()) {
      value.resize(length);
      return value;
    }
    value.resize(length);  // too small: `length` counts the terminating null
  }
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

// --- Children and interruptions --------------------------------------------------------------

/// The job every child joins, made on first use; null when the system refuses one. Its handle
/// is never closed here: when tovrel ends, however it ends, the system closes it, and closing
/// the last handle ends every child still running, and whatever those started.
HANDLE childJob() {
  static const HANDLE job = [] {
    const HANDLE made = ::CreateJobObjectW(nullptr, nullptr);
    if (made == nullptr) return made;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!::SetInformationJobObject(made, JobObjectExtendedLimitInformation, &limits,
                                   sizeof limits)) {
      ::CloseHandle(made);
      return HANDLE(nullptr);
    }
    return made;
  }();
  return job;
}

std::mutex interruptionMutex;
std::vector<std::wstring> removedOnInterruption;  // guarded by interruptionMutex

/// Runs on a thread of its own when the user interrupts the program.
BOOL WINAPI onInterruption(DWORD) {
  // The children first: one may still hold the file open, which would stop its deletion.
  if (const HANDLE job = childJob()) ::TerminateJobObject(job, UINT(STATUS_CONTROL_C_EXIT));
  const std::lock_guard lock(interruptionMutex);
  for (const std::wstring& path : removedOnInterruption) {
    // An ended child's handles are closed a moment after it ends; wait for that a little.
    for (int attempt = 0; attempt < 100; ++attempt) {
      if (::DeleteFileW(path.c_str()) || ::GetLastError() == ERROR_FILE_NOT_FOUND) break;
      ::Sleep(10);
    }
  }
  return FALSE;  // the system's own handler ends the program
}

}  // namespace

// --- Process start-up and end ---------------------------------------------------------------

void prepareProcess() {
  // Our own output goes through WriteFile, but anything written through the C runtime must not
  // get carriage returns either.
  (void)::_setmode(::_fileno(stdout), _O_BINARY);
  (void)::_setmode(::_fileno(stderr), _O_BINARY);
  // Looking at a path on an empty removable drive must fail, not open a dialog box.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

std::size_t openDescriptorLimit() {
  // Windows has no small per-process limit on handles or sockets, only the system's resources.
  return 1u << 16;
}

bool isDescriptorShortage(long osError) {
  constexpr long socketsExhausted = 10024;  // WSAEMFILE, without pulling in winsock2.h
  return osError == long(ERROR_TOO_MANY_OPEN_FILES) || osError == socketsExhausted;
}

bool isOutOfDescriptors() { return false; }  // no per-process limit to run into

std::vector<std::string> processArguments(int, char**) {
  // The narrow argv of the C runtime is in the ANSI code page and loses what it cannot hold;
  // the UTF-16 command line has every character.
  int count = 0;
  const std::unique_ptr<LPWSTR, localFreeDeleter> arguments(
      ::CommandLineToArgvW(::GetCommandLineW(), &count));
  std::vector<std::string> result;
  if (!arguments) return result;
  for (int i = 1; i < count; ++i) result.push_back(narrow(arguments.get()[i]));
  return result;
}

void terminateProcess(int status) {
  // TerminateProcess ends every thread at once. ExitProcess would first run the DLL detach
  // handlers and the C runtime's exit handlers, which can wait forever on a lock that an upload
  // thread held when it was stopped. Nothing is buffered: output goes straight to WriteFile.
  ::TerminateProcess(::GetCurrentProcess(), UINT(status));
  ::ExitProcess(UINT(status));  // not reached; TerminateProcess does not return for ourselves
}

// --- Console ----------------------------------------------------------------------------------

void writeStdout(std::string_view text) { writeAll(STD_OUTPUT_HANDLE, text); }
void writeStderr(std::string_view text) { writeAll(STD_ERROR_HANDLE, text); }

// --- Environment and clock --------------------------------------------------------------------

std::optional<std::string> environmentVariable(const std::string& name) {
  if (name.empty() || name.find('=') != std::string::npos) return std::nullopt;
  const std::optional<std::wstring> value = wideVariable(widen(name).c_str());
  if (!value) return std::nullopt;
  return narrow(*value);
}

localDateTime localTimeNow() {
  SYSTEMTIME now{};
  ::GetLocalTime(&now);
  return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

// --- Paths and files --------------------------------------------------------------------------

pathStatus statusOf(const std::string& path) {
  const std::wstring wide = systemPath(path);
  // Opening follows symbolic links and junctions to what they name; backup semantics are
  // needed to open a directory, and no access right is asked for beyond the attributes.
  const ownedHandle file(::CreateFileW(
      wide.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (file.valid()) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (::GetFileInformationByHandle(file.get(), &information)) {
      const bool directory = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      return {true, directory,
              (std::uint64_t(information.nFileSizeHigh) << 32) | information.nFileSizeLow,
              !directory && ::GetFileType(file.get()) == FILE_TYPE_DISK};
    }
  }
  // Some files cannot be opened at all (the paging file, for one); their directory entry still
  // tells what they are.
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) return {};
  const bool directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return {true, directory, (std::uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow,
          !directory};
}

std::string absolutePath(const std::string& path) { return narrow(fullPathOf(widen(path))); }

std::string baseName(const std::string& path) {
  const auto separator = [](char c) { return c == '\\' || c == '/'; };
  // A drive prefix ("C:name") is no part of the name.
  const std::size_t start = path.size() >= 2 && path[1] == ':' ? 2 : 0;
  std::size_t end = path.size();
  while (end > start && separator(path[end - 1])) --end;
  if (end == start) return path.size() > start ? "\\" : ".";
  std::size_t begin = end;
  while (begin > start && !separator(path[begin - 1])) --begin;
  return path.substr(begin, end - begin);
}

std::string joinPath(const std::string& directory, const std::string& name) {
  if (directory.empty()) return name;
  if (directory.back() == '\\' || directory.back() == '/') return directory + name;
  return directory + "\\" + name;
}

readableFile::readableFile(readableFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)) {}

readableFile& readableFile::operator=(readableFile&& other) noexcept {
  if (this != &other) {
    ownedHandle(reinterpret_cast<HANDLE>(handle_)).reset();
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

readableFile::~readableFile() { ownedHandle(reinterpret_cast<HANDLE>(handle_)).reset(); }

bool readableFile::open(const std::string& path, std::string& error) {
  close();
  outOfDescriptors_ = false;
  // Others may go on reading, writing, renaming and deleting the file; the upload reads what
  // is there. Asking for less would fail when an editor holds the file open with delete sharing,
  // and would stop it from replacing the file while the upload runs.
  const HANDLE file = ::CreateFileW(systemPath(path).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    outOfDescriptors_ = isDescriptorShortage(long(code));
    error = callError("open", path, code);
    return false;
  }
  handle_ = reinterpret_cast<std::intptr_t>(file);
  return true;
}

bool readableFile::isOpen() const { return handle_ != -1; }

void readableFile::close() {
  ownedHandle(reinterpret_cast<HANDLE>(std::exchange(handle_, -1))).reset();
}

namespace {

std::int64_t readAtOffset(std::intptr_t handle, std::uint64_t offset, char* buffer,
                          std::size_t size) {
  if (handle == -1) return -1;
  // The offset travels in the OVERLAPPED structure, so reads need no shared file position.
  OVERLAPPED position{};
  position.Offset = DWORD(offset & 0xFFFFFFFFu);
  position.OffsetHigh = DWORD(offset >> 32);
  DWORD got = 0;
  const DWORD chunk = DWORD(std::min<std::size_t>(size, 1u << 30));
  if (!::ReadFile(reinterpret_cast<HANDLE>(handle), buffer, chunk, &got, &position)) {
    return ::GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
  }
  return got;
}

}  // namespace

std::int64_t readableFile::readAt(std::uint64_t offset, char* buffer, std::size_t size) const {
  return readAtOffset(handle_, offset, buffer, size);
}

std::int64_t readableFile::readNext(char* buffer, std::size_t size) const {
  if (handle_ == -1) return -1;
  DWORD got = 0;
  const DWORD chunk = DWORD(std::min<std::size_t>(size, 1u << 30));
  if (!::ReadFile(reinterpret_cast<HANDLE>(handle_), buffer, chunk, &got, nullptr)) {
    // A pipe whose writer has gone has simply ended.
    const DWORD code = ::GetLastError();
    return code == ERROR_HANDLE_EOF || code == ERROR_BROKEN_PIPE ? 0 : -1;
  }
  return got;
}

scratchFile::~scratchFile() { ownedHandle(reinterpret_cast<HANDLE>(handle_)).reset(); }

bool scratchFile::create(std::string& error) {
  const std::string directory = temporaryDirectory();
  wchar_t name[MAX_PATH + 1] = {};
  if (directory.empty() || ::GetTempFileNameW(widen(directory).c_str(), L"tvr", 0, name) == 0) {
    error = callError("create", "temporary file in " + directory, ::GetLastError());
    return false;
  }
  // Delete-on-close takes the file away with its last handle, however the process ends.
  const HANDLE file = ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    (void)::DeleteFileW(name);
    error = callError("open", narrow(name), code);
    return false;
  }
  ownedHandle(
      reinterpret_cast<HANDLE>(std::exchange(handle_, reinterpret_cast<std::intptr_t>(file))))
      .reset();
  size_ = 0;
  return true;
}

bool scratchFile::isOpen() const { return handle_ != -1; }

bool scratchFile::append(const char* data, std::size_t size, std::string& error) {
  while (size > 0) {
    OVERLAPPED position{};
    position.Offset = DWORD(size_ & 0xFFFFFFFFu);
    position.OffsetHigh = DWORD(size_ >> 32);
    DWORD written = 0;
    const DWORD chunk = DWORD(std::min<std::size_t>(size, 1u << 30));
    if (!::WriteFile(reinterpret_cast<HANDLE>(handle_), data, chunk, &written, &position)) {
      error = callError("write", "temporary file in " + temporaryDirectory(), ::GetLastError());
      return false;
    }
    data += written;
    size -= written;
    size_ += written;
  }
  return true;
}

std::int64_t scratchFile::readAt(std::uint64_t offset, char* buffer, std::size_t size) const {
  return readAtOffset(handle_, offset, buffer, size);
}

std::string temporaryDirectory() {
  wchar_t buffer[MAX_PATH + 2];
  const DWORD length = ::GetTempPathW(DWORD(std::size(buffer)), buffer);
  if (length == 0 || length >= std::size(buffer)) return {};
  std::wstring directory(buffer, length);
  if (directory.size() > 1 && isSeparator(directory.back())) directory.pop_back();
  return narrow(directory);
}

createOutcome createExclusiveFile(const std::string& path, std::string_view contents,
                                  std::string& error) {
  // No security descriptor of our own: the file gets the default one inherited from the
  // directory, which in the user's temporary directory grants access to the user (and the
  // system and administrators) only.
  const std::wstring wide = widen(path);
  ownedHandle file(::CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    const DWORD code = ::GetLastError();
    error = callError("open", path, code);
    return code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS ? createOutcome::alreadyExists
                                                                     : createOutcome::failed;
  }
  DWORD code = 0;
  std::string_view call = "write";
  while (!contents.empty()) {
    DWORD written = 0;
    const DWORD chunk = DWORD(std::min<std::size_t>(contents.size(), 1u << 30));
    if (!::WriteFile(file.get(), contents.data(), chunk, &written, nullptr)) {
      code = ::GetLastError();
      break;
    }
    contents.remove_prefix(written);
  }
  const DWORD closeCode = file.close();
  if (code == 0 && closeCode != 0) {
    code = closeCode;
    call = "close";
  }
  if (code != 0) {
    error = callError(call, path, code);
    (void)::DeleteFileW(wide.c_str());  // a half-written file is worth nothing to the caller
    return createOutcome::failed;
  }
  return createOutcome::created;
}

bool removeFile(const std::string& path, std::string& error) {
  if (::DeleteFileW(widen(path).c_str())) return true;
  error = callError("remove", path, ::GetLastError());
  return false;
}

// --- Child programs ---------------------------------------------------------------------------

processOutcome runProcess(const processRequest& request) {
  processOutcome outcome;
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

  PROCESS_INFORMATION started{};
  // No console window of its own for a console child, and the environment passed on as it is.
  // Suspended until it is in the job, so that nothing it starts escapes the job.
  const DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT |
                      CREATE_SUSPENDED;
  if (!::CreateProcessW(executable.c_str(), line.data(), nullptr, nullptr, TRUE, flags, nullptr,
                        nullptr, &startup.StartupInfo, &started)) {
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
    if (output.readEnd.valid() && !readAll(output.readEnd, outcome.output, outcome.error)) {
      child.end();  // before the feeder is joined: it may be waiting for the child to read
      return outcome;
    }
  }
  const std::optional<DWORD> code = child.wait(outcome.error);
  if (!code) return outcome;
  if (*code != 0) {
    outcome.error = "exit status " + std::to_string(*code);
    return outcome;
  }
  outcome.succeeded = true;
  return outcome;
}

bool isOnSearchPath(const std::string& program) {
  const std::wstring executable = findProgram(program);
  return !executable.empty() && isStartable(executable);
}

void removeOnInterruption(const std::string& path) {
  static std::once_flag installed;
  std::call_once(installed, [] { (void)::SetConsoleCtrlHandler(onInterruption, TRUE); });
  const std::lock_guard lock(interruptionMutex);
  removedOnInterruption.push_back(widen(path));
}

void stopRemovingOnInterruption(const std::string& path) {
  const std::wstring wide = widen(path);
  const std::lock_guard lock(interruptionMutex);
  std::erase(removedOnInterruption, wide);
}

// --- Status line console ----------------------------------------------------------------------

bool stderrIsTerminal() {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

std::size_t stderrColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
  return std::size_t(info.srWindow.Right - info.srWindow.Left + 1);
}

}  // namespace tovrel::platform
