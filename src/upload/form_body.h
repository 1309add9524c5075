#pragma once
// The request body of one upload, produced while it is sent: the form's head, the file as
// form-escaped base64, then the form's tail. Only a small piece of the file is in memory at a
// time, and nothing of the body is kept once it has been handed out.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "upload/form_encoder.h"

namespace tovrel {

/// The streamed form body of one file. A counting pass over the file fixes the body's exact
/// length before its first byte goes out; a file that cannot be read, or whose contents no
/// longer match that length while it is sent, makes `read` fail.
class formBody {
 public:
  /// Opens `path` and counts the encoded length of its contents; false when it cannot be read.
  bool prepare(const std::string& path, uploadFormFrame frame);

  /// The exact length of the whole body in bytes.
  std::uint64_t length() const { return frame_.head.size() + encodedLength_ + frame_.tail.size(); }

  /// Writes the next bytes of the body into `out`, at most `size`; returns the count (0 once
  /// the body is complete), or nothing when the file failed or changed.
  std::optional<std::size_t> read(char* out, std::size_t size);

  /// Starts the body again from its first byte, for a request that is sent once more.
  void rewind();

 private:
  enum class part { head, file, tail, done };

  std::size_t copyText(const std::string& text, char* out, std::size_t size);
  std::optional<std::size_t> produceFile(char* out, std::size_t size);
  bool fillSpill();
  std::size_t drainSpill(char* out, std::size_t size);

  uploadFormFrame frame_;
  platform::readableFile file_;
  std::uint64_t fileSize_ = 0;       // bytes seen by the counting pass
  std::uint64_t encodedLength_ = 0;  // their encoded length

  part part_ = part::head;
  std::size_t textOffset_ = 0;     // within the head or the tail
  std::uint64_t fileOffset_ = 0;   // next byte of the file to encode
  std::uint64_t encodedSent_ = 0;  // encoded bytes produced so far
  bool encoderFinished_ = false;
  lumvoEncoder encoder_;
  // Encoded bytes that did not fit the caller's room; big enough for one group with the
  // encoder's slack, or for the final padding.
  char spill_[lumvoEncoder::outputBound(3)] = {};
  std::size_t spillBegin_ = 0;
  std::size_t spillEnd_ = 0;
};

}  // namespace tovrel
