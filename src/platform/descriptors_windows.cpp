// The descriptor limit on Windows, and opening a socket under it.
// winsock2.h first: once <windows.h> is in, it may no longer be included.
#include <winsock2.h>

#include "platform/descriptors.h"
#include "platform/error_text_windows.h"
#include "platform/handle_windows.h"
#include "platform/text_windows.h"
#include "platform/windows_api.h"

namespace tovrel::platform {

using namespace detail;

std::size_t openDescriptorLimit() {
  // Windows has no small per-process limit on handles or sockets, only the system's resources.
  return 1u << 16;
}

bool isDescriptorShortage(long osError) {
  return osError == long(ERROR_TOO_MANY_OPEN_FILES) || osError == long(WSAEMFILE);
}

openedSocket openSocket(int family, int type, int protocol) {
  const SOCKET handle = ::socket(family, type, protocol);
  if (handle == INVALID_SOCKET) return {0, false, isDescriptorShortage(long(::WSAGetLastError()))};
  return {std::uintptr_t(handle), true, false};
}

}  // namespace tovrel::platform
