/*
 * Changes case in an owned copy but trims by narrowing the caller's view, so a trimmed result must
 * not outlive its text.
 */
#include "base/ascii.h"

namespace tovrel {

std::string lowerAscii(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) c = asciiLower(c);
  return lowered;
}

std::string lowerInitial(std::string_view text) {
  std::string changed(text);
  if (!changed.empty()) changed[0] = asciiLower(changed[0]);
  return changed;
}

std::string upperInitial(std::string_view text) {
  std::string changed(text);
  if (!changed.empty()) changed[0] = asciiUpper(changed[0]);
  return changed;
}

std::string_view trimmed(std::string_view text, std::string_view blanks) {
  const std::size_t first = text.find_first_not_of(blanks);
  // Empty or all-blank text ends here, because substr throws when given npos.
  if (first == std::string_view::npos) return {};
  // With spaces as blanks, " ab " keeps indexes 1 to 2, so length 2.
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace tovrel
