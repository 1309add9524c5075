/*
 * Binds the build's hand-off to clip and a PowerShell toast through windowsHandOff.
 */
#include "clipboard/system_hand_off.h"
#include "clipboard/windows_hand_off.h"

namespace tovrel {

void systemHandOff(const std::string& copyText) { windowsHandOff(copyText); }

}  // namespace tovrel
