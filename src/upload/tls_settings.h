#pragma once
// Which certificates a TLS connection trusts.

#include <string>

#include "upload/proxy_choice.h"

namespace tovrel {

struct trustedCertificates {
  std::string file;       // from SSL_CERT_FILE; "" for the system's default
  std::string directory;  // from SSL_CERT_DIR; "" for the system's default
};

trustedCertificates trustedCertificatesFrom(const environmentLookup& lookup);

}  // namespace tovrel
