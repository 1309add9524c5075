#include "upload/form_body.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace tovrel {

namespace {

// File bytes read per step: a multiple of three, so that whole base64 groups come out of each
// piece.
constexpr std::size_t pieceSize = 48 * 1024;
static_assert(pieceSize % 3 == 0);

// The buffer file pieces are read into. It is only used within one call, so every body on a
// thread shares it.
unsigned char* scratch() {
  thread_local std::vector<unsigned char> buffer(pieceSize);
  return buffer.data();
}

char* asChars(unsigned char* bytes) { return reinterpret_cast<char*>(bytes); }

// The most input whose encoding is sure to fit in `room` bytes, a multiple of three.
std::size_t inputFitting(std::size_t room) {
  const std::size_t groups = room / 12;
  return groups < 3 ? 0 : std::min(pieceSize, (groups - 2) * 3);
}

}  // namespace

bool formBody::prepare(const std::string& path, uploadFormFrame frame) {
  frame_ = std::move(frame);
  // The size the file system reports bounds the counting pass, so that something that never
  // ends (a device such as /dev/zero) is a read failure instead of an endless pass.
  const platform::pathStatus status = platform::statusOf(path);
  std::string error;
  if (!status.exists || !file_.open(path, error)) return false;
  lumvoLengthCounter counter;
  fileSize_ = 0;
  while (true) {
    const std::int64_t got = file_.readAt(fileSize_, asChars(scratch()), pieceSize);
    if (got < 0) return false;
    if (got == 0) break;
    counter.update(scratch(), std::size_t(got));
    fileSize_ += std::uint64_t(got);
    if (fileSize_ > status.size) return false;
  }
  encodedLength_ = counter.finish();
  rewind();
  return true;
}

void formBody::rewind() {
  part_ = part::head;
  textOffset_ = 0;
  fileOffset_ = 0;
  encodedSent_ = 0;
  encoderFinished_ = false;
  encoder_.reset();
  spillBegin_ = spillEnd_ = 0;
}

std::optional<std::size_t> formBody::read(char* out, std::size_t size) {
  std::size_t written = 0;
  while (written < size && part_ != part::done) {
    if (part_ == part::head) {
      written += copyText(frame_.head, out + written, size - written);
      if (textOffset_ == frame_.head.size()) {
        part_ = part::file;
        textOffset_ = 0;
      }
    } else if (part_ == part::file) {
      const std::optional<std::size_t> produced = produceFile(out + written, size - written);
      if (!produced) return std::nullopt;
      written += *produced;
      if (encoderFinished_ && spillBegin_ == spillEnd_) part_ = part::tail;
    } else {
      written += copyText(frame_.tail, out + written, size - written);
      if (textOffset_ == frame_.tail.size()) part_ = part::done;
    }
  }
  return written;
}

std::size_t formBody::copyText(const std::string& text, char* out, std::size_t size) {
  const std::size_t count = std::min(size, text.size() - textOffset_);
  std::memcpy(out, text.data() + textOffset_, count);
  textOffset_ += count;
  return count;
}

std::size_t formBody::drainSpill(char* out, std::size_t size) {
  const std::size_t count = std::min(size, spillEnd_ - spillBegin_);
  std::memcpy(out, spill_ + spillBegin_, count);
  spillBegin_ += count;
  return count;
}

// Encodes the next piece of the file straight into `out` when there is room for it, else a
// small piece through the spill buffer. The file must end where the counting pass saw it end
// and encode to the length that pass counted.
std::optional<std::size_t> formBody::produceFile(char* out, std::size_t size) {
  if (spillBegin_ != spillEnd_) return drainSpill(out, size);
  if (encoderFinished_) return 0;

  const std::uint64_t left = fileSize_ - fileOffset_;
  const std::size_t fitting = inputFitting(size);
  if (left == 0 || fitting == 0) {
    if (!fillSpill()) return std::nullopt;
    return drainSpill(out, size);
  }

  const std::size_t want = std::size_t(std::min<std::uint64_t>(left, fitting));
  const std::int64_t got = file_.readAt(fileOffset_, asChars(scratch()), want);
  if (got <= 0) return std::nullopt;  // unreadable, or shorter than counted
  fileOffset_ += std::uint64_t(got);
  const std::size_t produced = encoder_.update(scratch(), std::size_t(got), out);
  encodedSent_ += produced;
  if (encodedSent_ > encodedLength_) return std::nullopt;
  return produced;
}

// Puts the next few encoded bytes into the spill buffer: one more group of the file, or, at its
// end, the encoder's last bytes with their padding.
bool formBody::fillSpill() {
  spillBegin_ = 0;
  spillEnd_ = 0;
  const std::uint64_t left = fileSize_ - fileOffset_;
  if (left > 0) {
    const std::size_t want = std::size_t(std::min<std::uint64_t>(left, 3));
    const std::int64_t got = file_.readAt(fileOffset_, asChars(scratch()), want);
    if (got <= 0) return false;
    fileOffset_ += std::uint64_t(got);
    spillEnd_ = encoder_.update(scratch(), std::size_t(got), spill_);
  } else {
    char probe = 0;
    if (file_.readAt(fileOffset_, &probe, 1) != 0) return false;  // unreadable, or grown
    spillEnd_ = encoder_.finish(spill_);
    encoderFinished_ = true;
  }
  encodedSent_ += spillEnd_;
  if (encodedSent_ > encodedLength_) return false;
  return !encoderFinished_ || encodedSent_ == encodedLength_;
}

}  // namespace tovrel
