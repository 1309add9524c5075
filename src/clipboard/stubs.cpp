// Placeholder definitions, replaced as the clipboard stage is built.
#include "clipboard/auto_copy.h"
#include "clipboard/copy_text.h"
namespace tovrel {
std::vector<linkForms> buildLinkForms(const std::vector<apiResult>&) { return {}; }
std::string getCopyContent(const std::vector<linkForms>&, const std::string&) { return {}; }
void autoCopy(const std::string&) {}
}  // namespace tovrel
