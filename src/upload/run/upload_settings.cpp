/*
 * Collects one run's lane, certificate and proxy settings through a single lookup function.
 */
#include "upload/run/upload_settings.h"

#include <utility>

#include "upload/run/run_plan.h"

namespace tovrel {

uploadEnvironment uploadEnvironmentFrom(const platform::environmentLookup& lookup) {
  trustedCertificates certificates = trustedCertificatesFrom(lookup);
  // Has to come before the return, which moves `certificates` away.
  readDerFile(certificates);
  return uploadEnvironment{lookup(lanesVariable).value_or(""), std::move(certificates),
                           proxyVariablesFrom(lookup)};
}

}  // namespace tovrel
