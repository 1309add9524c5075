// Placeholder definitions, replaced as the output styles are built.
#include "output/output_style.h"
namespace tovrel {
void printResults(const std::vector<apiResult>&, const std::string&) {}
}  // namespace tovrel
