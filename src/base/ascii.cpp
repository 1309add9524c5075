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

}  // namespace tovrel
