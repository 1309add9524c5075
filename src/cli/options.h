#pragma once
// The options record of one run: filled while the command line is parsed and checked, read-only
// once the uploads start.

#include <cstdint>
#include <string>

namespace tovrel {

struct cliOptions {
  bool help = false;              // -h, --help
  bool version = false;           // -v, --version
  bool info = false;              // -i, --info
  std::string apiUrl;             // -u, --lumvo-url; else $lumvo_cli_apiurl
  std::string apiToken;           // -t, --lumvo-token; else $lumvo_cli_apitoken
  std::string album;              // -a, --album
  std::string desc;               // -d, --desc
  std::uint64_t expire = 0;       // -e, --expire, in seconds
  std::string style = "default";  // -s, --style
  std::string copy;               // -c, --copy: "url", "md", "rst" or empty
};

}  // namespace tovrel
