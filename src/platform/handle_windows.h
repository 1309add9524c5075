#pragma once
// Owned kernel handles and reading from one at an offset: shared by the Windows files of the
// platform layer, not part of its interface.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/error_text_windows.h"
#include "platform/result.h"
#include "platform/windows_api.h"

namespace tovrel::platform::detail {

/// An owned kernel handle, closed when the object goes away.
class ownedHandle {
 public:
  ownedHandle() = default;
  explicit ownedHandle(HANDLE handle) : handle_(handle) {}
  ownedHandle(ownedHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  ownedHandle& operator=(ownedHandle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  ownedHandle(const ownedHandle&) = delete;
  ownedHandle& operator=(const ownedHandle&) = delete;
  ~ownedHandle() { reset(); }

  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  void reset() { (void)close(); }
  /// Closes now and returns the error of a failing CloseHandle, or 0.
  DWORD close() {
    if (!valid()) {
      handle_ = nullptr;
      return 0;
    }
    const BOOL closed = ::CloseHandle(std::exchange(handle_, nullptr));
    return closed ? 0 : ::GetLastError();
  }

 private:
  HANDLE handle_ = nullptr;
};

struct localFreeDeleter {
  void operator()(void* memory) const { ::LocalFree(memory); }
};

/// Reads up to `size` bytes at `offset`; the count, 0 at the end.
inline result<std::size_t> readAtOffset(std::intptr_t handle, std::uint64_t offset, char* buffer,
                                        std::size_t size) {
  if (handle == -1) return {0, "ReadFile: " + reasonOf(ERROR_INVALID_HANDLE)};
  // The offset travels in the OVERLAPPED structure, so reads need no shared file position.
  OVERLAPPED position{};
  position.Offset = DWORD(offset & 0xFFFFFFFFu);
  position.OffsetHigh = DWORD(offset >> 32);
  DWORD got = 0;
  const DWORD chunk = DWORD(std::min<std::size_t>(size, 1u << 30));
  if (!::ReadFile(reinterpret_cast<HANDLE>(handle), buffer, chunk, &got, &position)) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_HANDLE_EOF) return {0, {}};
    return {0, "ReadFile: " + reasonOf(code)};
  }
  return {std::size_t(got), {}};
}

}  // namespace tovrel::platform::detail
