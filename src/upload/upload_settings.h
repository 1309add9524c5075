#pragma once
// What one run's uploads are told: where to send, with which token, and the form's own fields.
// Built from the command line before the uploads start and read-only while they run.

#include <cstdint>
#include <string>

namespace tovrel {

struct uploadSettings {
  std::string Address;       // the upload API address, normalised (scheme and path in place)
  std::string Token;         // the LinkToken, sent in the Authorization header
  std::string Album;         // the form's "album"
  std::string Description;   // the form's "title"
  std::uint64_t Expiry = 0;  // the form's "expire", in seconds
  std::string Sender;        // the form's "origin", "cli/0.5.0"
  std::string UserAgent;     // the User-Agent header, "lumvo-cli/0.5.0 gcc/12.2.0 linux amd64"
  std::string TargetSystem;  // the system the build is for ("windows", "linux", ...)
};

}  // namespace tovrel
