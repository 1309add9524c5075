#pragma once
// Which command-line arguments name files to upload.

#include <string>
#include <vector>

namespace tovrel {

struct fileSelection {
  std::vector<std::string> accepted;  // absolute paths, in argument order, repeats kept
  std::vector<std::string> skipped;   // one diagnostic line per argument left out
};

/// Makes each argument absolute and keeps those that name an existing non-directory.
fileSelection selectFiles(const std::vector<std::string>& arguments);

}  // namespace tovrel
