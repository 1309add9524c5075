#pragma once
// The job object every child program joins: shared by the Windows files of the platform layer,
// not part of its interface.
#include "platform/windows_api.h"

namespace tovrel::platform::detail {

/// The job every child joins, made on first use; null when the system refuses one. Its handle
/// is never closed here: when tovrel ends, however it ends, the system closes it, and closing
/// the last handle ends every child still running, and whatever those started.
HANDLE childJob();

}  // namespace tovrel::platform::detail
