// Shared by the stand-in programs the Windows tests put on the search path in place of python,
// clip and powershell: each writes down how it was started, so a test can check what tovrel
// handed it. Records go to the directory named by STANDIN_RECORD_DIR, as NAME.json (the
// arguments as the C runtime parsed them, and the raw command line) and NAME.stdin (the bytes
// read from standard input).
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace standin {

inline std::string utf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0,
                                         nullptr, nullptr);
  std::string text(std::size_t(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), text.data(), size, nullptr,
                        nullptr);
  return text;
}

inline std::string jsonString(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

inline std::wstring variable(const wchar_t* name) {
  wchar_t buffer[32768];
  const DWORD length = ::GetEnvironmentVariableW(name, buffer, DWORD(std::size(buffer)));
  if (length == 0 || length >= std::size(buffer)) return {};
  return std::wstring(buffer, length);
}

inline std::wstring recordPath(const wchar_t* name, const wchar_t* suffix) {
  const std::wstring directory = variable(L"STANDIN_RECORD_DIR");
  if (directory.empty()) return {};
  return directory + L"\\" + name + suffix;
}

inline bool writeFile(const std::wstring& path, std::string_view bytes) {
  if (path.empty()) return false;
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const BOOL ok = ::WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr);
  ::CloseHandle(file);
  return ok && written == bytes.size();
}

inline bool readFile(const std::wstring& path, std::string& bytes) {
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  char buffer[65536];
  DWORD got = 0;
  while (::ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
    bytes.append(buffer, got);
  ::CloseHandle(file);
  return true;
}

inline std::string readStdin() {
  std::string bytes;
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  char buffer[65536];
  DWORD got = 0;
  while (::ReadFile(input, buffer, sizeof buffer, &got, nullptr) && got > 0)
    bytes.append(buffer, got);
  return bytes;
}

inline void writeStdout(std::string_view bytes) {
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), DWORD(bytes.size()), &written,
              nullptr);
}

/// Records arguments, command line and standard input under `name`.
inline void record(const wchar_t* name, int argc, wchar_t** argv) {
  std::string json = "{\"argv\":[";
  for (int i = 1; i < argc; ++i) {
    if (i > 1) json += ',';
    json += jsonString(utf8(argv[i]));
  }
  json += "],\"commandLine\":" + jsonString(utf8(::GetCommandLineW())) + "}";
  writeFile(recordPath(name, L".stdin"), readStdin());
  writeFile(recordPath(name, L".json"), json);
}

/// The exit status a test asked for through the variable `name`, 0 by default.
inline int exitStatus(const wchar_t* name) {
  return int(std::wcstol(variable(name).c_str(), nullptr, 10));
}

}  // namespace standin
