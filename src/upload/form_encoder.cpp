#include "upload/form_encoder.h"

#include <array>
#include <cstring>

namespace tovrel {

namespace {

constexpr char base64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The escaped text of two sextets (2 to 6 bytes) in a slot that is always copied whole: the
// copy may overrun by up to 6 bytes, which the next copy or the caller's slack absorbs.
struct sextetPair {
  char text[7];
  unsigned char length;
};
static_assert(sizeof(sextetPair) == 8);

// Appends the form-escaped base64 character of `sextet` at `out`; returns its length.
constexpr std::size_t putSextet(unsigned sextet, char* out) {
  const char c = base64Alphabet[sextet];
  if (c == '+' || c == '/') {
    out[0] = '%';
    out[1] = '2';
    out[2] = c == '+' ? 'B' : 'F';
    return 3;
  }
  out[0] = c;
  return 1;
}

constexpr std::array<sextetPair, 4096> makePairTable() {
  std::array<sextetPair, 4096> table{};
  for (unsigned i = 0; i < 4096; ++i) {
    sextetPair& entry = table[i];
    std::size_t length = putSextet(i >> 6, entry.text);
    length += putSextet(i & 63, entry.text + length);
    entry.length = static_cast<unsigned char>(length);
  }
  return table;
}

constexpr std::array<sextetPair, 4096> pairTable = makePairTable();

constexpr std::array<unsigned char, 4096> makeLengthTable() {
  std::array<unsigned char, 4096> table{};
  for (unsigned i = 0; i < 4096; ++i) table[i] = pairTable[i].length;
  return table;
}

constexpr std::array<unsigned char, 4096> pairLengthTable = makeLengthTable();

inline unsigned groupBits(const unsigned char* group) {
  return (unsigned{group[0]} << 16) | (unsigned{group[1]} << 8) | group[2];
}

// Encodes three input bytes as two table slots; returns the new end of the output.
inline char* putGroup(const unsigned char* group, char* out) {
  const unsigned bits = groupBits(group);
  const sextetPair& high = pairTable[bits >> 12];
  std::memcpy(out, &high, 8);
  out += high.length;
  const sextetPair& low = pairTable[bits & 0xfff];
  std::memcpy(out, &low, 8);
  return out + low.length;
}

inline unsigned groupLength(const unsigned char* group) {
  const unsigned bits = groupBits(group);
  return unsigned{pairLengthTable[bits >> 12]} + pairLengthTable[bits & 0xfff];
}

constexpr char escapedPad[] = "%3D";

// Encodes the last one or two bytes of the input with their padding; at most 12 bytes.
std::size_t putTail(const unsigned char* pending, std::size_t count, char* out) {
  if (count == 0) return 0;
  const unsigned b0 = pending[0];
  const unsigned b1 = count == 2 ? pending[1] : 0;
  std::size_t length = putSextet(b0 >> 2, out);
  length += putSextet(((b0 & 3) << 4) | (b1 >> 4), out + length);
  if (count == 2) {
    length += putSextet((b1 & 15) << 2, out + length);
  } else {
    std::memcpy(out + length, escapedPad, 3);
    length += 3;
  }
  std::memcpy(out + length, escapedPad, 3);
  return length + 3;
}

// The encoded length of the last one or two bytes with their padding.
std::uint64_t tailLength(const unsigned char* pending, std::size_t count) {
  char text[12];
  return putTail(pending, count, text);
}

// Moves input bytes into the pending group until it holds three; returns the bytes taken.
std::size_t fillPending(unsigned char* pending, std::size_t& count, const unsigned char* in,
                        std::size_t size) {
  std::size_t taken = 0;
  while (count < 3 && taken < size) pending[count++] = in[taken++];
  return taken;
}

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

}  // namespace

std::string formEscape(std::string_view text) {
  static constexpr char hexDigits[] = "0123456789ABCDEF";
  std::string escaped;
  escaped.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (isUnreserved(c)) {
      escaped += ch;
    } else if (c == ' ') {
      escaped += '+';
    } else {
      escaped += '%';
      escaped += hexDigits[c >> 4];
      escaped += hexDigits[c & 15];
    }
  }
  return escaped;
}

uploadFormFrame buildFormFrame(const uploadFormFields& fields) {
  uploadFormFrame frame;
  frame.head = "album=" + formEscape(fields.album) + "&expire=" + formEscape(fields.expire) +
               "&filename=" + formEscape(fields.filename) + "&lumvo=";
  frame.tail = "&origin=" + formEscape(fields.origin) + "&title=" + formEscape(fields.title);
  return frame;
}

std::size_t lumvoEncoder::update(const unsigned char* in, std::size_t size, char* out) {
  char* const start = out;
  // The group is assembled in a local array so a finished group and a new remainder never
  // share storage.
  unsigned char group[3] = {pending_[0], pending_[1], 0};
  std::size_t count = pendingCount_;
  if (count > 0) {
    const std::size_t taken = fillPending(group, count, in, size);
    in += taken;
    size -= taken;
    if (count < 3) {
      pending_[0] = group[0];
      pending_[1] = group[1];
      pendingCount_ = count;
      return 0;
    }
    out = putGroup(group, out);
  }
  const unsigned char* const end = in + (size - size % 3);
  for (; in != end; in += 3) out = putGroup(in, out);
  pendingCount_ = size % 3;
  for (std::size_t i = 0; i < pendingCount_; ++i) pending_[i] = in[i];
  return static_cast<std::size_t>(out - start);
}

std::size_t lumvoEncoder::finish(char* out) {
  const std::size_t length = putTail(pending_, pendingCount_, out);
  reset();
  return length;
}

void lumvoLengthCounter::update(const unsigned char* in, std::size_t size) {
  unsigned char group[3] = {pending_[0], pending_[1], 0};
  std::size_t count = pendingCount_;
  if (count > 0) {
    const std::size_t taken = fillPending(group, count, in, size);
    in += taken;
    size -= taken;
    if (count < 3) {
      pending_[0] = group[0];
      pending_[1] = group[1];
      pendingCount_ = count;
      return;
    }
    length_ += groupLength(group);
  }
  const unsigned char* const end = in + (size - size % 3);
  std::uint64_t length = 0;
  for (; in != end; in += 3) length += groupLength(in);
  length_ += length;
  pendingCount_ = size % 3;
  for (std::size_t i = 0; i < pendingCount_; ++i) pending_[i] = in[i];
}

std::uint64_t lumvoLengthCounter::finish() {
  const std::uint64_t total = length_ + tailLength(pending_, pendingCount_);
  length_ = 0;
  pendingCount_ = 0;
  return total;
}

}  // namespace tovrel
