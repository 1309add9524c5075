#pragma once
// Which certificates a TLS connection trusts, and how it checks their revocation.

#include <string>
#include <string_view>

#include "upload/proxy_choice.h"

namespace tovrel {

struct trustedCertificates {
  std::string file;       // from SSL_CERT_FILE; "" for the system's default
  std::string directory;  // from SSL_CERT_DIR; "" for the system's default
};

trustedCertificates trustedCertificatesFrom(const environmentLookup& lookup);

/// libcurl's TLS option bits for a build for `system` (a target system name, "windows",
/// "linux", ...). Schannel on Windows asks the revocation server about every certificate and
/// fails when that server cannot be reached (offline, behind a filtering proxy); there a
/// revocation check that gets no answer is not a failure, while a certificate reported revoked
/// is still refused. Other systems keep libcurl's defaults.
long tlsOptionBits(std::string_view system);

}  // namespace tovrel
