#pragma once
// UTF-8 to UTF-16 at the boundary, the paths the file functions are given, and environment
// variables read in UTF-16: shared by the Windows files of the platform layer, not part of its
// interface.
#include <optional>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "platform/windows_api.h"
#include "platform/windows_path_text.h"

namespace tovrel::platform::detail {

// Windows names may hold UTF-16 code units that pair with nothing. They are carried through
// UTF-8 as the three-byte form of the lone surrogate, so that a file name taken from the command
// line reaches CreateFileW unchanged. Any other malformed UTF-8 becomes U+FFFD.

inline std::wstring widen(std::string_view text) {
  const std::u16string units = utf16FromUtf8(text, encodedSurrogates::accepted);
  return std::wstring(units.begin(), units.end());
}

inline std::string narrow(std::wstring_view wide) {
  return utf8FromUtf16(std::u16string(wide.begin(), wide.end()));
}

// --- Paths ----------------------------------------------------------------------------------

inline std::u16string units(std::wstring_view wide) {
  return std::u16string(wide.begin(), wide.end());
}
inline std::wstring wideOf(std::u16string_view text) {
  return std::wstring(text.begin(), text.end());
}

/// `path` made absolute by the system, which also resolves "." and ".." and writes every "/" as
/// a backslash, without the separators at its end. Empty when it cannot be made absolute.
inline std::wstring fullPathOf(const std::wstring& path) {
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
inline std::wstring systemPath(const std::string& path) {
  std::wstring wide = widen(path);
  const std::wstring full = fullPathOf(wide);
  if (full.size() < plainPathLimit) return wide;
  return wideOf(extendedLengthPath(units(full)));
}

inline bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

/// The value of an environment variable in UTF-16, or nothing when it is unset.
inline std::optional<std::wstring> wideVariable(const wchar_t* name) {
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

}  // namespace tovrel::platform::detail
