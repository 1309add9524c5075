#pragma once
#include <string>
#include <string_view>

namespace tovrel {

/// `address` made safe to print as one line of a terminal or a document: every control
/// character (C0, DEL and the C1 controls U+0080 to U+009F), the line and paragraph separators
/// U+2028 and U+2029, and every byte that is not valid UTF-8 become "%" and two upper-case
/// hexadecimal digits per byte, as a browser writes them in an address. Everything else,
/// "%" included, stays as it is, so an address without such characters is unchanged.
std::string printableAddress(std::string_view address);

}  // namespace tovrel
