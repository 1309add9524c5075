#pragma once
// What one run's uploads are told: where to send, with which token, the form's own fields, and
// the environment variables the uploads heed. Built by the program's entry before the uploads
// start, the environment read once, and read-only while they run.

#include <cstdint>
#include <string>

#include "platform/environment.h"
#include "upload/net/proxy_choice.h"
#include "upload/net/tls_settings.h"

namespace tovrel {

/// The environment variables the uploads heed, as the run found them.
struct uploadEnvironment {
  std::string lanes;                 // TOVREL_LANES, checked by the run's plan; "" when unset
  trustedCertificates certificates;  // SSL_CERT_FILE and SSL_CERT_DIR
  proxyVariables proxies;            // HTTPS_PROXY, HTTP_PROXY and NO_PROXY
};

/// Reads every variable of uploadEnvironment once, through `lookup`.
uploadEnvironment uploadEnvironmentFrom(const platform::environmentLookup& lookup);

struct uploadSettings {
  std::string Address;       // the upload API address, normalised (scheme and path in place)
  std::string Token;         // the LinkToken, sent in the Authorization header
  std::string Album;         // the form's "album"
  std::string Description;   // the form's "title"
  std::uint64_t Expiry = 0;  // the form's "expire", in seconds
  std::string Sender;        // the form's "origin", "cli/0.5.0"
  std::string UserAgent;     // the User-Agent header, "lumvo-cli/0.5.0 gcc/12.2.0 linux amd64"
  std::string TargetSystem;  // the system the build is for ("windows", "linux", ...)
  uploadEnvironment Environment;
};

}  // namespace tovrel
