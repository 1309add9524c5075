#pragma once
// Which command-line arguments name files to upload: files that exist, and addresses of online
// images where no file has that name.

#include <string>
#include <vector>

namespace tovrel {

struct fileSelection {
  std::vector<std::string> accepted;  // absolute paths and addresses, in argument order, repeats
                                      // kept
  std::vector<std::string> online;    // the addresses among them, to be fetched
  std::vector<std::string> skipped;   // one diagnostic line per argument left out
};

/// Makes each argument absolute and keeps those that name an existing non-directory; an
/// argument that names nothing and is an http or https address is kept as it is written.
fileSelection selectFiles(const std::vector<std::string>& arguments);

}  // namespace tovrel
