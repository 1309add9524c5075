/*
 * Binds the build's hand-off to pbcopy and osascript through macHandOff.
 */
#include "clipboard/system_hand_off.h"
#include "clipboard/unix_hand_off.h"

namespace tovrel {

void systemHandOff(const std::string& copyText) { macHandOff(copyText); }

}  // namespace tovrel
