#pragma once
// The link text put on the clipboard: for every uploaded image its address, Markdown image or
// reStructuredText image directive.

#include <map>
#include <string>
#include <vector>

#include "record/api_result.h"

namespace tovrel {

/// For one record, the kinds "url", "md" and "rst" mapped to link text; empty for a record that
/// was not successful.
using linkForms = std::map<std::string, std::string>;

/// One entry per record, in the same order.
std::vector<linkForms> buildLinkForms(const std::vector<apiResult>& results);

/// The text of `kind` of every entry, one per line, with no line feed at the end.
std::string getCopyContent(const std::vector<linkForms>& entries, const std::string& kind);

}  // namespace tovrel
