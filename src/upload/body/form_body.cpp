#include "upload/body/form_body.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

// xxHash from its header alone: its functions are compiled in here.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include "upload/run/run_plan.h"

namespace tovrel {

namespace {

// File bytes read per step: a multiple of three, so that whole base64 groups come out of each
// read. Larger reads (96 KiB) made a batch of small files slower, and a lone large file no
// faster for certain.
constexpr std::size_t readSize = 15 * 1024;
static_assert(readSize % 3 == 0);

// The threads take the shares of a file in turn, so that one that starts late or runs slowly
// on a busy machine holds up the count by one small share at most.
constexpr std::uint64_t shareSize = 2 * 1024 * 1024;

// The buffer each read of a file goes into. It is only used within one call, so every body on a
// thread uses it. Left uninitialised, so that a thread's memory grows only by what its reads
// fill.
unsigned char* scratch() {
  thread_local const std::unique_ptr<unsigned char[]> buffer(new unsigned char[readSize]);
  return buffer.get();
}

char* asChars(unsigned char* bytes) { return reinterpret_cast<char*>(bytes); }

// The encoding of one read before it is copied to where it goes: near a span's end, as a file
// that changed since it was counted may encode longer than counted and must not write past it,
// and for a body whose text grows as it is counted.
char* stagedText() {
  thread_local const std::unique_ptr<char[]> buffer(
      new char[escapedBase64Encoder::outputBound(readSize)]);
  return buffer.get();
}

// Why a file on disk fails that no longer is what the counting pass read: it grew, shrank, was
// written over, deleted, or another file took its name.
constexpr const char* changedReason = "it changed while being sent";

// The check of a span's file bytes, fed in reads of any size: a file on disk is read again for
// each span it sends, and a change its status does not show (the same size, written within one
// tick of its clock, or through a mapping that does not touch its times) must not go out as a
// body of two versions. XXH3 takes a few percent of the time a read from the page cache does.
class byteCheck {
 public:
  byteCheck() { XXH3_64bits_reset(&state_); }
  void update(const unsigned char* in, std::size_t size) { XXH3_64bits_update(&state_, in, size); }
  /// The check of the bytes fed since the last; it starts again.
  std::uint64_t finish() {
    const std::uint64_t check = XXH3_64bits_digest(&state_);
    XXH3_64bits_reset(&state_);
    return check;
  }

 private:
  XXH3_state_t state_ = {};
};

// Counts the encoded length of each span of `spanBytes` of content fed in reads of any size,
// and with `checked` the check of its bytes. Spans hold whole base64 groups, so each one's
// length is exact on its own.
class spanCounter {
 public:
  explicit spanCounter(std::size_t spanBytes, bool checked = false)
      : spanBytes_(spanBytes), checked_(checked) {}

  void update(const unsigned char* in, std::size_t size) {
    while (size > 0) {
      const std::size_t taken = std::min(size, spanBytes_ - inSpan_);
      counter_.update(in, taken);
      if (checked_) check_.update(in, taken);
      inSpan_ += taken;
      in += taken;
      size -= taken;
      if (inSpan_ == spanBytes_) closeSpan();
    }
  }

  /// The lengths of the spans seen, the last one with its padding; none for no content.
  std::vector<std::uint64_t> finish() {
    if (inSpan_ > 0) closeSpan();
    return std::move(lengths_);
  }

  /// The checks of the spans seen, once finished; none unless `checked`.
  std::vector<std::uint64_t> takeChecks() { return std::move(checks_); }

 private:
  void closeSpan() {
    lengths_.push_back(counter_.finish());
    if (checked_) checks_.push_back(check_.finish());
    inSpan_ = 0;
  }

  std::size_t spanBytes_;
  bool checked_;
  std::size_t inSpan_ = 0;
  escapedBase64Length counter_;
  byteCheck check_;
  std::vector<std::uint64_t> lengths_;
  std::vector<std::uint64_t> checks_;
};

// The share of a file one counting thread reads: from `begin`, a whole number of spans into the
// file, to `end`, or to the file's end for the last share.
struct countedShare {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  bool last = false;
  bool ok = false;
  bool changed = false;     // the file grew or shrank under the count
  std::string readFailure;  // why a read failed
  std::uint64_t bytes = 0;  // read
  std::vector<std::uint64_t> spanLengths;
  std::vector<std::uint64_t> spanChecks;
};

// Counts one share. The size the file system reports bounds the pass, so that a file that grows
// while it is counted fails instead of making an endless pass; a share that ends early means the
// file shrank under the count.
void countShare(const platform::readableFile& file, std::uint64_t reportedSize,
                std::size_t spanBytes, countedShare& share) {
  spanCounter counter(spanBytes, true);
  std::uint64_t offset = share.begin;
  while (true) {
    const std::size_t want =
        share.last ? readSize : std::size_t(std::min<std::uint64_t>(readSize, share.end - offset));
    if (want == 0) break;
    const platform::result<std::size_t> got = file.readAt(offset, asChars(scratch()), want);
    if (!got) {
      share.readFailure = got.error;
      return;
    }
    if (got.value == 0) break;
    counter.update(scratch(), got.value);
    offset += got.value;
    if (offset > reportedSize) {
      share.changed = true;
      return;
    }
  }
  if (!share.last && offset != share.end) {
    share.changed = true;
    return;
  }
  share.bytes = offset - share.begin;
  share.spanLengths = counter.finish();
  share.spanChecks = counter.takeChecks();
  share.ok = true;
}

// Splits a file of `size` bytes into shares of whole spans, about shareSize each.
std::vector<countedShare> sharesOf(std::uint64_t size, std::size_t spanBytes) {
  const std::uint64_t spansPerShare = std::max<std::uint64_t>(shareSize / spanBytes, 1);
  const std::uint64_t shareBytes = spansPerShare * spanBytes;
  std::vector<countedShare> shares(
      std::size_t(std::max<std::uint64_t>((size + shareBytes - 1) / shareBytes, 1)));
  for (std::size_t i = 0; i < shares.size(); ++i) {
    shares[i].begin = i * shareBytes;
    shares[i].end = std::min(size, (i + 1) * shareBytes);
  }
  shares.back().last = true;
  return shares;
}

// Counts shares until none is left or one has failed, when the count is lost anyway.
void countShares(const platform::readableFile& file, std::uint64_t reportedSize,
                 std::size_t spanBytes, std::vector<countedShare>& shares,
                 std::atomic<std::size_t>& nextShare, std::atomic<bool>& failed) {
  while (!failed.load(std::memory_order_relaxed)) {
    const std::size_t index = nextShare.fetch_add(1, std::memory_order_relaxed);
    if (index >= shares.size()) return;
    countShare(file, reportedSize, spanBytes, shares[index]);
    if (!shares[index].ok) failed.store(true, std::memory_order_relaxed);
  }
}

}  // namespace

formBody::formBody(std::size_t spanBytes, keptLimits limits, std::size_t countingThreads)
    : spanBytes_(std::max<std::size_t>(spanBytes / 3 * 3, 3)),
      limits_(limits),
      countingThreads_(countingThreads) {}

void formBody::reset(uploadFormFrame frame) {
  frame_ = std::move(frame);
  kept_.reset();
  version_ = {};
  fileSize_ = 0;
  encodedLength_ = 0;
  spanLengths_.clear();
  spanChecks_.clear();
}

void formBody::sumSpans() {
  if (spanLengths_.empty()) spanLengths_.push_back(0);  // an empty file still has its frame
  for (const std::uint64_t span : spanLengths_) encodedLength_ += span;
}

// Base64 gives four characters for three bytes, and an escape takes three for one: for bytes
// at random about one character in 32 is escaped.
std::size_t formBody::spanBytesFor(std::size_t textBytes) {
  return std::max<std::size_t>(textBytes / 4 * 3, 3);
}

std::size_t formBody::spanLength(std::size_t index) const {
  std::size_t length = std::size_t(spanLengths_[index]);
  if (index == 0) length += frame_.head.size();
  if (index + 1 == spanLengths_.size()) length += frame_.tail.size();
  return length;
}

std::size_t formBody::longestSpan() const {
  std::size_t longest = 0;
  for (std::size_t i = 0; i < spanLengths_.size(); ++i) longest = std::max(longest, spanLength(i));
  return longest;
}

platform::status formBody::prepare(const std::string& path, uploadFormFrame frame,
                                   std::vector<char>* wholeText) {
  reset(std::move(frame));
  if (wholeText != nullptr) wholeText->clear();
  path_ = path;
  platform::readableFile file;
  if (!file.open(path)) return {file.outOfDescriptors() ? "too many open files" : unreadable};
  const platform::result<platform::fileVersion> version = file.version();
  if (!version) return {unreadable};
  // A file on disk that reports its size is read twice, to count and to send. Anything else
  // (a pipe, a device, a file such as those in /proc that reports no size) may give different
  // bytes or none on a second read, so what the counting pass reads is kept.
  platform::status counted;
  if (version.value.isRegular) version_ = version.value;
  if (version.value.isRegular && version.value.size > 0) {
    counted = wholeText != nullptr && version_.size <= spanBytes_
                  ? encodeWhileCounting(file, *wholeText)
                  : countFromDisk(file);
  } else {
    counted = keepWhileCounting(file);
  }
  // A plain file must still be the version its pass began with, or what the pass read may hold
  // bytes of two versions, or only part of one (a file empty when opened and written while it
  // was read). A file such as those in /proc keeps its status while it is read.
  if (counted && version.value.isRegular && !isSameVersion(file)) counted = {changedReason};
  if (counted) {
    sumSpans();
  } else if (wholeText != nullptr) {
    wholeText->clear();
  }
  return counted;
}

platform::status formBody::prepareKept(std::shared_ptr<const keptBytes> bytes,
                                       uploadFormFrame frame) {
  reset(std::move(frame));
  path_.clear();
  source_ = source::kept;
  kept_ = std::move(bytes);
  platform::status counted = countKept();
  if (counted) sumSpans();
  return counted;
}

// Counts the kept bytes from the first to the last.
platform::status formBody::countKept() {
  spanCounter counter(spanBytes_);
  while (true) {
    const platform::result<std::size_t> got =
        kept_->readAt(fileSize_, asChars(scratch()), readSize);
    if (!got) return {got.error};
    if (got.value == 0) break;
    counter.update(scratch(), got.value);
    fileSize_ += got.value;
  }
  spanLengths_ = counter.finish();
  return {};
}

// A large file is counted in shares side by side, as the request cannot start before the count
// ends: each share starts on a whole span, so their span lengths follow on from each other.
platform::status formBody::countFromDisk(const platform::readableFile& file) {
  source_ = source::disk;
  const std::uint64_t reportedSize = version_.size;
  std::vector<countedShare> shares = sharesOf(reportedSize, spanBytes_);
  std::atomic<std::size_t> nextShare{0};
  std::atomic<bool> failed{false};
  const std::size_t threads =
      std::min(countingThreadsFor(reportedSize, countingThreads_), shares.size());
  std::vector<std::thread> helpers;
  for (std::size_t i = 1; i < threads; ++i) {
    try {
      helpers.emplace_back(countShares, std::cref(file), reportedSize, spanBytes_, std::ref(shares),
                           std::ref(nextShare), std::ref(failed));
    } catch (const std::system_error&) {
      break;  // the threads already started and this one take all the shares between them
    }
  }
  countShares(file, reportedSize, spanBytes_, shares, nextShare, failed);
  for (std::thread& helper : helpers) helper.join();
  for (const countedShare& share : shares) {
    if (!share.readFailure.empty()) return {share.readFailure};
    if (share.changed) return {changedReason};
    // A share left uncounted because another failed: that one tells why.
    if (!share.ok) continue;
    fileSize_ += share.bytes;
    spanLengths_.insert(spanLengths_.end(), share.spanLengths.begin(), share.spanLengths.end());
    spanChecks_.insert(spanChecks_.end(), share.spanChecks.begin(), share.spanChecks.end());
  }
  if (std::any_of(shares.begin(), shares.end(),
                  [](const countedShare& share) { return !share.ok; })) {
    return {unreadable};
  }
  return {};
}

// A body of one span is encoded as it is counted: the text's length is the count. A file that
// grows beyond its reported size fails at once, as a count does.
platform::status formBody::encodeWhileCounting(const platform::readableFile& file,
                                               std::vector<char>& text) {
  source_ = source::disk;
  const std::uint64_t reportedSize = version_.size;
  // Room for the text of bytes at random (about one character in 32 escaped, each one two more);
  // a text with more escapes grows the buffer as it goes.
  const std::uint64_t usualText = (reportedSize + 2) / 3 * 4 * 9 / 8 + 12;
  text.reserve(frame_.head.size() + std::size_t(usualText) + frame_.tail.size());
  text.assign(frame_.head.begin(), frame_.head.end());
  escapedBase64Encoder encoder;
  byteCheck check;
  while (true) {
    const platform::result<std::size_t> got = file.readAt(fileSize_, asChars(scratch()), readSize);
    if (!got) return {got.error};
    if (got.value == 0) break;
    fileSize_ += got.value;
    if (fileSize_ > reportedSize) return {changedReason};
    check.update(scratch(), got.value);
    const std::size_t length = encoder.update(scratch(), got.value, stagedText());
    text.insert(text.end(), stagedText(), stagedText() + length);
  }
  const std::size_t padding = encoder.finish(stagedText());
  text.insert(text.end(), stagedText(), stagedText() + padding);
  spanLengths_.push_back(text.size() - frame_.head.size());
  // Kept for a span encoded again from the file, as when the request goes out a second time.
  spanChecks_.push_back(check.finish());
  text.insert(text.end(), frame_.tail.begin(), frame_.tail.end());
  return {};
}

// Whether `file` is still the version the counting pass began with; one whose version cannot
// be read is taken as changed.
bool formBody::isSameVersion(const platform::readableFile& file) const {
  const platform::result<platform::fileVersion> now = file.version();
  return now && now.value == version_;
}

// Reads `file` to its end once, counting and keeping what it gives: in memory while that is
// small, then in a temporary file, up to the kept limit, so that a source that never ends
// (such as /dev/zero) stops with a clear reason instead of filling the memory or the disk.
platform::status formBody::keepWhileCounting(platform::readableFile& file) {
  source_ = source::kept;
  auto kept = std::make_shared<keptBytes>(limits_);
  kept_ = kept;
  spanCounter counter(spanBytes_);
  while (true) {
    const platform::result<std::size_t> got = file.readNext(asChars(scratch()), readSize);
    if (!got) return {got.error};
    if (got.value == 0) break;
    if (platform::status appended = kept->append(asChars(scratch()), got.value); !appended) {
      return appended;
    }
    counter.update(scratch(), got.value);
    fileSize_ += got.value;
  }
  spanLengths_ = counter.finish();
  return {};
}

// Reads the file's bytes at `offset` from wherever this body has them; `file` is the open file
// on disk, for a body whose source is the disk.
platform::result<std::size_t> formBody::readSource(const platform::readableFile& file,
                                                   std::uint64_t offset, char* out,
                                                   std::size_t size) const {
  return source_ == source::disk ? file.readAt(offset, out, size)
                                 : kept_->readAt(offset, out, size);
}

// The span's file bytes must all be there, the last span's file must end where the counting
// pass saw it end, and the encoding must have the length that pass counted. A file on disk is
// opened again by its name, so it must also still be the version that was counted, checked once
// its bytes are read: a file written over in place has new times by then, and a file renamed
// over it is another file; and its bytes must be those the counting pass read, which also
// catches a change the times do not show.
platform::result<std::size_t> formBody::encodeSpan(std::size_t index, char* out) const {
  // What no longer matches the count: the file has changed.
  const auto mismatch = [] { return platform::result<std::size_t>{0, changedReason}; };
  if (index >= spanLengths_.size()) return mismatch();
  const bool onDisk = source_ == source::disk;
  if (onDisk && index >= spanChecks_.size()) return mismatch();
  platform::readableFile file;
  if (onDisk && !file.reopenPlain(path_)) {
    if (file.outOfDescriptors()) return {0, "too many open files"};
    return mismatch();  // it was there and readable when it was counted
  }
  const bool last = index + 1 == spanLengths_.size();
  const std::uint64_t counted = spanLengths_[index];
  char* const start = out;
  if (index == 0) out = std::copy(frame_.head.begin(), frame_.head.end(), out);
  std::uint64_t encoded = 0;
  const auto put = [&](std::size_t length) {
    encoded += length;
    if (encoded > counted) return false;
    out = std::copy(stagedText(), stagedText() + length, out);
    return true;
  };
  escapedBase64Encoder encoder;
  byteCheck check;
  const std::uint64_t end = std::min<std::uint64_t>(fileSize_, (index + 1) * spanBytes_);
  for (std::uint64_t offset = index * spanBytes_; offset < end;) {
    const std::size_t want = std::size_t(std::min<std::uint64_t>(readSize, end - offset));
    const platform::result<std::size_t> got = readSource(file, offset, asChars(scratch()), want);
    if (!got) return got;
    if (got.value == 0) return mismatch();
    offset += got.value;
    if (onDisk) check.update(scratch(), got.value);
    // Where even the longest text these bytes could give fits in what is left of the counted
    // length, it goes straight into the span; only near the span's end is it staged first.
    if (escapedBase64Encoder::outputBound(got.value) <= counted - encoded) {
      const std::size_t length = encoder.update(scratch(), got.value, out);
      encoded += length;
      out += length;
    } else if (!put(encoder.update(scratch(), got.value, stagedText()))) {
      return mismatch();
    }
  }
  if (last) {
    char probe = 0;
    const platform::result<std::size_t> beyond = readSource(file, fileSize_, &probe, 1);
    if (!beyond) return beyond;
    if (beyond.value > 0) return mismatch();
    if (!put(encoder.finish(stagedText()))) return mismatch();
  }
  if (encoded != counted) return mismatch();
  if (onDisk && (check.finish() != spanChecks_[index] || !isSameVersion(file))) return mismatch();
  if (last) out = std::copy(frame_.tail.begin(), frame_.tail.end(), out);
  return {std::size_t(out - start), {}};
}

}  // namespace tovrel
