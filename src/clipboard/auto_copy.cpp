/*
 * Forwards non-empty text to the build's hand-off; empty text leaves the clipboard untouched.
 */
#include "clipboard/auto_copy.h"

#include "clipboard/system_hand_off.h"

namespace tovrel {

void autoCopy(const std::string& copyText) {
  if (copyText.empty()) return;
  systemHandOff(copyText);
}

}  // namespace tovrel
