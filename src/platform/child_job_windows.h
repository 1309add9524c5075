#pragma once
// The job object every child program joins: shared by the Windows files of the platform layer,
// not part of its interface.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace tovrel::platform::detail {

/// The job every child joins, made on first use; null when the system refuses one. Its handle
/// is never closed here: when tovrel ends, however it ends, the system closes it, and closing
/// the last handle ends every child still running, and whatever those started.
HANDLE childJob();

}  // namespace tovrel::platform::detail
