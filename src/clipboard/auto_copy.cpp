#include "clipboard/auto_copy.h"

#include <string>
#include <string_view>

#include "base/build_facts.h"
#include "clipboard/hand_off.h"
#include "platform/log.h"

namespace tovrel {

void autoCopy(const std::string& copyText) {
  if (copyText.empty()) return;
  const std::string_view system = targetSystem;
  if (system == "windows") {
    windowsHandOff(copyText);
  } else if (system == "linux") {
    linuxHandOff(copyText);
  } else if (system == "darwin") {
    macHandOff(copyText);
  } else {
    logLine("copy to the clipboard: no clipboard hand-off for the system " + std::string(system));
  }
}

}  // namespace tovrel
