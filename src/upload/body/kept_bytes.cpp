#include "upload/body/kept_bytes.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace tovrel {

namespace {

// Bytes kept in memory are kept in blocks of these sizes, doubling from the first to the
// largest.
constexpr std::size_t firstKeptBlock = 64 * 1024;
constexpr std::size_t largestKeptBlock = 1024 * 1024;

// A size as the limits are stated: in GiB when it is a whole number of them.
std::string sizeText(std::uint64_t bytes) {
  constexpr std::uint64_t gib = std::uint64_t(1) << 30;
  if (bytes >= gib && bytes % gib == 0) return std::to_string(bytes / gib) + " GiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace

keptBytes::~keptBytes() { dropMemory(); }

void keptBytes::dropMemory() {
  std::vector<std::vector<char>>().swap(blocks_);
  inMemory_ = 0;
  limits_.shared->giveBack(std::exchange(allowance_, 0));
}

platform::status keptBytes::checkTotal(std::uint64_t size) const {
  if (size <= limits_.total) return {};
  return {"it goes on beyond " + sizeText(limits_.total) +
          ", the most that is kept of a file not on disk"};
}

platform::status keptBytes::append(const char* bytes, std::size_t size) {
  if (platform::status fits = checkTotal(size_ + size); !fits) return fits;
  if (!spooled_) {
    const std::size_t inMemory = keepInMemory(bytes, size);
    size_ += inMemory;
    if (inMemory == size) return {};
    bytes += inMemory;
    size -= inMemory;
    if (platform::status spooled = spool(); !spooled) return spooled;
  }
  const platform::status appended = spooled_->append(bytes, size);
  if (!appended) return {"keeping it in a temporary file: " + appended.error};
  size_ += size;
  return {};
}

// Moves what is kept in memory into a new temporary file.
platform::status keptBytes::spool() {
  spooled_ = std::make_unique<platform::scratchFile>();
  platform::status spooled = spooled_->create();
  for (std::size_t i = 0; spooled && i < blocks_.size(); ++i) {
    spooled = spooled_->append(blocks_[i].data(), blocks_[i].size());
  }
  if (!spooled) return {"keeping it in a temporary file: " + spooled.error};
  dropMemory();
  return {};
}

// Keeps as much of `size` bytes in memory as fits: within this file's limit, and within what is
// left of the memory all bodies share; how much it kept. The memory is taken in blocks that
// double in size up to a largest one, so that what a small pipe gave takes little and what a
// large one gave is never moved to grow, which would leave the old memory behind.
std::size_t keptBytes::keepInMemory(const char* bytes, std::size_t size) {
  if (inMemory_ + size > limits_.inMemory) return 0;
  std::size_t kept = 0;
  while (kept < size) {
    if (blocks_.empty() || blocks_.back().size() == blocks_.back().capacity()) {
      const std::size_t block = blocks_.empty()
                                    ? firstKeptBlock
                                    : std::min(2 * blocks_.back().capacity(), largestKeptBlock);
      if (!limits_.shared->take(block)) break;
      allowance_ += block;
      blocks_.emplace_back().reserve(block);
    }
    std::vector<char>& block = blocks_.back();
    const std::size_t taken = std::min(size - kept, block.capacity() - block.size());
    block.insert(block.end(), bytes + kept, bytes + kept + taken);
    kept += taken;
    inMemory_ += taken;
  }
  return kept;
}

platform::result<std::size_t> keptBytes::readAt(std::uint64_t offset, char* out,
                                                std::size_t size) const {
  if (spooled_) return spooled_->readAt(offset, out, size);
  for (const std::vector<char>& block : blocks_) {
    if (offset < block.size()) {
      const std::size_t count = std::min<std::size_t>(size, block.size() - std::size_t(offset));
      std::memcpy(out, block.data() + offset, count);
      return {count, {}};
    }
    offset -= block.size();
  }
  return {0, {}};
}

}  // namespace tovrel
