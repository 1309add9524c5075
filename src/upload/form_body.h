#pragma once
// The request body of one upload, produced while it is sent: the form's head, the file as
// form-escaped base64, then the form's tail. Only a small piece of the file is in memory at a
// time, and nothing of the body is kept once it has been handed out.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/temp_files.h"
#include "upload/form_encoder.h"

namespace tovrel {

/// How much of a file that can only be read once (a pipe, a device) a body keeps.
struct keptLimits {
  std::size_t inMemory = 8 * 1024 * 1024;        // beyond this, in a temporary file
  std::uint64_t total = std::uint64_t(4) << 30;  // beyond this, the file is refused
};

/// The streamed form body of one file. A counting pass over the file fixes the body's exact
/// length before its first byte goes out; a file that cannot be read, or whose contents no
/// longer match that length while it is sent, makes `read` fail. A file on disk is read again
/// while it is sent, and held open only during each read, so that a large batch needs no
/// descriptor per file; anything else is kept as the counting pass read it.
class formBody {
 public:
  formBody() = default;
  explicit formBody(keptLimits limits) : limits_(limits) {}

  /// Counts the encoded length of the contents of `path`; false when it cannot be read.
  bool prepare(const std::string& path, uploadFormFrame frame);

  /// Why the last `prepare` or `read` failed, when there is more to say than that the file
  /// could not be read; empty otherwise.
  const std::string& failure() const { return failure_; }

  /// The exact length of the whole body in bytes.
  std::uint64_t length() const { return frame_.head.size() + encodedLength_ + frame_.tail.size(); }

  /// Writes the next bytes of the body into `out`, at most `size`; returns the count (0 once
  /// the body is complete), or nothing when the file failed or changed.
  std::optional<std::size_t> read(char* out, std::size_t size);

  /// Starts the body again from its first byte, for a request that is sent once more.
  void rewind();

 private:
  enum class part { head, file, tail, done };

  enum class source { disk, memory, scratch };

  bool countFromDisk(std::uint64_t reportedSize);
  bool keepWhileCounting(platform::readableFile& file);
  bool keep(const char* bytes, std::size_t size);
  std::int64_t readSource(std::uint64_t offset, char* out, std::size_t size);
  std::optional<std::size_t> produce(char* out, std::size_t size);
  std::size_t copyText(const std::string& text, char* out, std::size_t size);
  std::optional<std::size_t> produceFile(char* out, std::size_t size);
  bool fillSpill();
  std::size_t drainSpill(char* out, std::size_t size);

  keptLimits limits_;
  uploadFormFrame frame_;
  std::string path_;
  std::string failure_;
  source source_ = source::disk;
  platform::readableFile file_;                     // with `disk`: open only within a read
  std::vector<char> kept_;                          // with `memory`
  std::unique_ptr<platform::scratchFile> spooled_;  // with `scratch`
  std::uint64_t fileSize_ = 0;                      // bytes seen by the counting pass
  std::uint64_t encodedLength_ = 0;                 // their encoded length

  part part_ = part::head;
  std::size_t textOffset_ = 0;     // within the head or the tail
  std::uint64_t fileOffset_ = 0;   // next byte of the file to encode
  std::uint64_t encodedSent_ = 0;  // encoded bytes produced so far
  bool encoderFinished_ = false;
  escapedBase64Encoder encoder_;
  // Encoded bytes that did not fit the caller's room; big enough for one group with the
  // encoder's slack, or for the final padding.
  char spill_[escapedBase64Encoder::outputBound(3)] = {};
  std::size_t spillBegin_ = 0;
  std::size_t spillEnd_ = 0;
};

}  // namespace tovrel
