#include "upload/form_body.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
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

// The count of a read, or -1 when it failed: the reads here give no reason of their own.
std::int64_t countOf(const platform::result<std::size_t>& read) {
  return read ? std::int64_t(read.value) : -1;
}

// The most input whose encoding is sure to fit in `room` bytes, a multiple of three.
std::size_t inputFitting(std::size_t room) {
  const std::size_t groups = room / 12;
  return groups < 3 ? 0 : std::min(pieceSize, (groups - 2) * 3);
}

// A size as the limits are stated: in GiB when it is a whole number of them.
std::string sizeText(std::uint64_t bytes) {
  constexpr std::uint64_t gib = std::uint64_t(1) << 30;
  if (bytes >= gib && bytes % gib == 0) return std::to_string(bytes / gib) + " GiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace

bool formBody::prepare(const std::string& path, uploadFormFrame frame) {
  frame_ = std::move(frame);
  path_ = path;
  failure_.clear();
  kept_.clear();
  spooled_.reset();
  fileSize_ = 0;
  encodedLength_ = 0;
  const platform::pathStatus status = platform::statusOf(path);
  if (!status.exists || !file_.open(path)) {
    if (file_.outOfDescriptors()) failure_ = "too many open files";
    return false;
  }
  // A file on disk that reports its size is read twice, to count and to send. Anything else
  // (a pipe, a device, a file such as those in /proc that reports no size) may give different
  // bytes or none on a second read, so what the counting pass reads is kept.
  const bool counted =
      status.isRegular && status.size > 0 ? countFromDisk(status.size) : keepWhileCounting(file_);
  file_.close();
  rewind();
  return counted;
}

// The size the file system reports bounds the counting pass, so that a file that grows while
// it is counted is a read failure instead of an endless pass.
bool formBody::countFromDisk(std::uint64_t reportedSize) {
  source_ = source::disk;
  escapedBase64Length counter;
  while (true) {
    const std::int64_t got = countOf(file_.readAt(fileSize_, asChars(scratch()), pieceSize));
    if (got < 0) return false;
    if (got == 0) break;
    counter.update(scratch(), std::size_t(got));
    fileSize_ += std::uint64_t(got);
    if (fileSize_ > reportedSize) return false;
  }
  encodedLength_ = counter.finish();
  return true;
}

// Reads `file` to its end once, counting and keeping what it gives: in memory while that is
// small, then in a temporary file, up to the kept limit, so that a source that never ends
// (such as /dev/zero) stops with a clear reason instead of filling the memory or the disk.
bool formBody::keepWhileCounting(platform::readableFile& file) {
  source_ = source::memory;
  escapedBase64Length counter;
  while (true) {
    const std::int64_t got = countOf(file.readNext(asChars(scratch()), pieceSize));
    if (got < 0) return false;
    if (got == 0) break;
    if (fileSize_ + std::uint64_t(got) > limits_.total) {
      failure_ = "it goes on beyond " + sizeText(limits_.total) +
                 ", the most that is kept of a file not on disk";
      return false;
    }
    if (!keep(asChars(scratch()), std::size_t(got))) return false;
    counter.update(scratch(), std::size_t(got));
    fileSize_ += std::uint64_t(got);
  }
  encodedLength_ = counter.finish();
  return true;
}

bool formBody::keep(const char* bytes, std::size_t size) {
  if (source_ == source::memory && kept_.size() + size > limits_.inMemory) {
    spooled_ = std::make_unique<platform::scratchFile>();
    platform::status spooled = spooled_->create();
    if (spooled) spooled = spooled_->append(kept_.data(), kept_.size());
    if (!spooled) {
      failure_ = "keeping it in a temporary file: " + spooled.error;
      return false;
    }
    std::vector<char>().swap(kept_);
    source_ = source::scratch;
  }
  if (source_ == source::memory) {
    kept_.insert(kept_.end(), bytes, bytes + size);
    return true;
  }
  const platform::status appended = spooled_->append(bytes, size);
  if (appended) return true;
  failure_ = "keeping it in a temporary file: " + appended.error;
  return false;
}

// Reads the file's bytes at `offset` from wherever this body has them. A file on disk is
// opened on the first read of a call to `read` and closed at its end.
std::int64_t formBody::readSource(std::uint64_t offset, char* out, std::size_t size) {
  if (source_ == source::memory) {
    if (offset >= kept_.size()) return 0;
    const std::size_t count = std::min<std::size_t>(size, kept_.size() - std::size_t(offset));
    std::memcpy(out, kept_.data() + offset, count);
    return std::int64_t(count);
  }
  if (source_ == source::scratch) return countOf(spooled_->readAt(offset, out, size));
  if (!file_.isOpen()) {
    if (!file_.open(path_)) {
      if (file_.outOfDescriptors()) failure_ = "too many open files";
      return -1;
    }
  }
  return countOf(file_.readAt(offset, out, size));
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
  const std::optional<std::size_t> written = produce(out, size);
  file_.close();
  return written;
}

std::optional<std::size_t> formBody::produce(char* out, std::size_t size) {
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
  const std::int64_t got = readSource(fileOffset_, asChars(scratch()), want);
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
    const std::int64_t got = readSource(fileOffset_, asChars(scratch()), want);
    if (got <= 0) return false;
    fileOffset_ += std::uint64_t(got);
    spillEnd_ = encoder_.update(scratch(), std::size_t(got), spill_);
  } else {
    char probe = 0;
    if (readSource(fileOffset_, &probe, 1) != 0) return false;  // unreadable, or grown
    spillEnd_ = encoder_.finish(spill_);
    encoderFinished_ = true;
  }
  encodedSent_ += spillEnd_;
  if (encodedSent_ > encodedLength_) return false;
  return !encoderFinished_ || encodedSent_ == encodedLength_;
}

}  // namespace tovrel
