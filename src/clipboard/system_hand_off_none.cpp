// A system without a known clipboard: the copy is reported as impossible.

#include "base/build_facts.h"
#include "clipboard/system_hand_off.h"
#include "platform/log.h"

namespace tovrel {

void systemHandOff(const std::string&) {
  logLine("copy to the clipboard: no clipboard hand-off for the system " +
          std::string(targetSystem));
}

}  // namespace tovrel
