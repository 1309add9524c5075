// Placeholder definitions, replaced as the upload is built.
#include "upload/upload_batch.h"
namespace tovrel {
std::vector<apiResult> uploadBatch(const std::vector<std::string>&, const cliOptions&) { return {}; }
}  // namespace tovrel
