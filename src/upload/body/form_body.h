#pragma once
// The request body of one upload: the form's head, the file as form-escaped base64, then the
// form's tail, produced in spans while it is sent. Only a few spans are in memory at a time,
// and the spans encode independently, so several workers can encode one large body at once.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/result.h"
#include "upload/body/form_encoder.h"
#include "upload/body/kept_bytes.h"

namespace tovrel {

/// The form body of one file, in spans: span k is the encoding of the file's bytes from
/// k × spanBytes on, the head before the first span and the tail after the last. A counting pass
/// fixes the exact length of every span before the first byte goes out. A file on disk is read
/// again for each span, and held open only while it is read, so that a large batch needs no
/// descriptor per file; a span fails when the file is no longer the version that was counted
/// (another file under its name, other contents, another size). Anything else is kept as the
/// counting pass read it.
class formBody {
 public:
  /// Spans of `spanBytes` file bytes, rounded down to a multiple of three; a file on disk is
  /// counted by up to `countingThreads` threads (see countingThreadsFor).
  explicit formBody(std::size_t spanBytes, keptLimits limits = {}, std::size_t countingThreads = 1);
  formBody(const formBody&) = delete;
  formBody& operator=(const formBody&) = delete;

  /// The span size whose text is about `textBytes` long for the usual share of escapes.
  static std::size_t spanBytesFor(std::size_t textBytes);

  /// What a failed `prepare` gives when there is nothing more to say than that the file could
  /// not be read (it could not be opened, or its status read): a diagnostic names the file
  /// alone.
  static constexpr const char* unreadable = "the file could not be read";

  /// Counts the encoded length of each span of the contents of `path`; fails with why it cannot
  /// be read, or with `unreadable`. With `wholeText`, a file on disk whose body is one span is
  /// encoded as it is counted, so that it is read once instead of twice: `wholeText` then holds
  /// the whole body (the text span 0 gives), and is left empty for any other body.
  platform::status prepare(const std::string& path, uploadFormFrame frame,
                           std::vector<char>* wholeText = nullptr);

  /// Counts the encoded length of each span of `bytes`, kept already (an image fetched from an
  /// address); fails with why they cannot be read.
  platform::status prepareKept(std::shared_ptr<const keptBytes> bytes, uploadFormFrame frame);

  /// The exact length of the whole body in bytes.
  std::uint64_t length() const { return frame_.head.size() + encodedLength_ + frame_.tail.size(); }

  /// The size of the file the body carries, as the counting pass read it.
  std::uint64_t fileSize() const { return fileSize_; }

  /// How many spans the body has; at least one.
  std::size_t spanCount() const { return spanLengths_.size(); }

  /// The exact length of span `index`'s text, the head and the tail included.
  std::size_t spanLength(std::size_t index) const;

  /// The length of the longest span's text.
  std::size_t longestSpan() const;

  /// Writes span `index` into `out` (room for spanLength(index) bytes), never more, and gives
  /// its length; fails when the file cannot be read or no longer matches what the counting pass
  /// saw. Spans may be encoded in any order, again, and from several threads at once.
  platform::result<std::size_t> encodeSpan(std::size_t index, char* out) const;

 private:
  enum class source { disk, kept };

  platform::status countFromDisk(const platform::readableFile& file);
  platform::status encodeWhileCounting(const platform::readableFile& file, std::vector<char>& text);
  bool isSameVersion(const platform::readableFile& file) const;
  platform::status keepWhileCounting(platform::readableFile& file);
  platform::status countKept();
  void reset(uploadFormFrame frame);
  void sumSpans();
  platform::result<std::size_t> readSource(const platform::readableFile& file, std::uint64_t offset,
                                           char* out, std::size_t size) const;

  std::size_t spanBytes_;
  keptLimits limits_;
  std::size_t countingThreads_;
  uploadFormFrame frame_;
  std::string path_;
  platform::fileVersion version_;  // of a plain file, as its counting pass began
  source source_ = source::disk;
  std::shared_ptr<const keptBytes> kept_;   // with `kept`
  std::uint64_t fileSize_ = 0;              // bytes seen by the counting pass
  std::uint64_t encodedLength_ = 0;         // their encoded length
  std::vector<std::uint64_t> spanLengths_;  // the encoded length of each span
  std::vector<std::uint64_t> spanChecks_;   // of a file on disk, the check of each span's bytes
};

}  // namespace tovrel
