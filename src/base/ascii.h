#pragma once
// ASCII case conversion and trimming: only A to Z and a to z change case, and only the given
// ASCII blanks are trimmed; every other byte, including the bytes of UTF-8 sequences, stays as it
// is, so the result never depends on a locale.

#include <string>
#include <string_view>

namespace tovrel {

/// `c` in lower case when it is an ASCII capital, else `c`.
constexpr char asciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

/// `c` in upper case when it is an ASCII small letter, else `c`.
constexpr char asciiUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

/// The same for UTF-16 units and wide characters (Windows names).
constexpr wchar_t asciiLower(wchar_t c) {
  return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

/// `text` with every ASCII capital in lower case.
std::string lowerAscii(std::string_view text);

/// `text` with its first byte in lower case, as a sentence continued after a colon.
std::string lowerInitial(std::string_view text);

/// `text` with its first byte in upper case, as in "Gcc".
std::string upperInitial(std::string_view text);

/// `text` without the bytes of `blanks` at its start and its end.
std::string_view trimmed(std::string_view text, std::string_view blanks);

}  // namespace tovrel
