#include "upload/run/upload_settings.h"

#include "upload/run/run_plan.h"

namespace tovrel {

uploadEnvironment uploadEnvironmentFrom(const platform::environmentLookup& lookup) {
  return uploadEnvironment{lookup(lanesVariable).value_or(""), trustedCertificatesFrom(lookup),
                           proxyVariablesFrom(lookup)};
}

}  // namespace tovrel
