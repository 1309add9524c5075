#include "upload/body/form_encoder.h"

#include <array>
#include <bit>
#include <cstring>

#include "base/hex.h"
#include "upload/body/form_encoder_avx2.h"

namespace tovrel {

namespace {

constexpr char base64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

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

// Each slot holds the escaped text of two sextets (2 to 6 bytes) in its low bytes and the
// text's length in its top byte. A slot is always stored as all 8 bytes, so the output gets
// one fixed-size store per pair instead of a variable-length copy; the bytes past the text are
// overwritten by the next store or lie in the slack that outputBound leaves.
static_assert(std::endian::native == std::endian::little,
              "the slot layout puts the text first in memory only on little-endian machines");

constexpr std::array<std::uint64_t, 4096> makePairTable() {
  std::array<std::uint64_t, 4096> table{};
  for (unsigned i = 0; i < 4096; ++i) {
    char text[6] = {};
    std::size_t length = putSextet(i >> 6, text);
    length += putSextet(i & 63, text + length);
    std::uint64_t slot = std::uint64_t{length} << 56;
    for (std::size_t k = 0; k < length; ++k) {
      slot |= std::uint64_t{static_cast<unsigned char>(text[k])} << (8 * k);
    }
    table[i] = slot;
  }
  return table;
}

constexpr std::array<std::uint64_t, 4096> pairTable = makePairTable();

// The counter only needs the lengths; a byte table keeps its working set small.
constexpr std::array<unsigned char, 4096> makeLengthTable() {
  std::array<unsigned char, 4096> table{};
  for (unsigned i = 0; i < 4096; ++i) table[i] = static_cast<unsigned char>(pairTable[i] >> 56);
  return table;
}

constexpr std::array<unsigned char, 4096> pairLengthTable = makeLengthTable();

inline char* putPair(std::uint64_t slot, char* out) {
  std::memcpy(out, &slot, 8);
  return out + (slot >> 56);
}

// Encodes three input bytes; returns the new end of the output.
inline char* putGroup(const unsigned char* group, char* out) {
  const unsigned bits = (unsigned{group[0]} << 16) | (unsigned{group[1]} << 8) | group[2];
  out = putPair(pairTable[bits >> 12], out);
  return putPair(pairTable[bits & 0xfff], out);
}

inline unsigned groupLength(const unsigned char* group) {
  const unsigned bits = (unsigned{group[0]} << 16) | (unsigned{group[1]} << 8) | group[2];
  return unsigned{pairLengthTable[bits >> 12]} + pairLengthTable[bits & 0xfff];
}

// Reads 8 bytes as one big-endian number; compilers turn this into a load and a byte swap.
inline std::uint64_t loadBigEndian(const unsigned char* p) {
  using u = std::uint64_t;
  return u{p[0]} << 56 | u{p[1]} << 48 | u{p[2]} << 40 | u{p[3]} << 32 | u{p[4]} << 24 |
         u{p[5]} << 16 | u{p[6]} << 8 | u{p[7]};
}

// Encodes six input bytes (eight sextets) taken from one 8-byte read of `in`.
inline char* putBlock(const unsigned char* in, char* out) {
  const std::uint64_t bits = loadBigEndian(in);
  out = putPair(pairTable[(bits >> 52) & 0xfff], out);
  out = putPair(pairTable[(bits >> 40) & 0xfff], out);
  out = putPair(pairTable[(bits >> 28) & 0xfff], out);
  return putPair(pairTable[(bits >> 16) & 0xfff], out);
}

inline unsigned blockLength(const unsigned char* in) {
  const std::uint64_t bits = loadBigEndian(in);
  return unsigned{pairLengthTable[(bits >> 52) & 0xfff]} + pairLengthTable[(bits >> 40) & 0xfff] +
         pairLengthTable[(bits >> 28) & 0xfff] + pairLengthTable[(bits >> 16) & 0xfff];
}

// The main loops take 12 input bytes per round as two 8-byte reads at offsets 0 and 6, so a
// round needs 14 readable bytes.
constexpr std::ptrdiff_t blockReadSize = 14;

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

// Tops the pending bytes up to a whole group from the front of the input, moving `in` and `size`
// past what it took. False when the input ran out first; the bytes then stay pending. The group
// is assembled in an array of its own, so a finished group and a new remainder never share
// storage.
bool completeGroup(unsigned char (&pending)[2], std::size_t& pendingCount, const unsigned char*& in,
                   std::size_t& size, unsigned char (&group)[3]) {
  group[0] = pending[0];
  group[1] = pending[1];
  std::size_t count = pendingCount;
  while (count < 3 && size > 0) {
    group[count++] = *in++;
    --size;
  }
  if (count == 3) return true;
  pending[0] = group[0];
  pending[1] = group[1];
  pendingCount = count;
  return false;
}

// Keeps the last bytes, fewer than three, for the next update.
void keepRemainder(unsigned char (&pending)[2], std::size_t& pendingCount, const unsigned char* in,
                   const unsigned char* end) {
  pendingCount = static_cast<std::size_t>(end - in);
  for (std::size_t i = 0; i < pendingCount; ++i) pending[i] = in[i];
}

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

}  // namespace

std::string formEscape(std::string_view text) {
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
      escaped += upperHexDigits[c >> 4];
      escaped += upperHexDigits[c & 15];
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

escapedBase64Encoder::escapedBase64Encoder(encoderLoop loop)
    : vectorLoop_(loop == encoderLoop::fastest && avx2EncoderAvailable()) {}

std::size_t escapedBase64Encoder::update(const unsigned char* in, std::size_t size, char* out) {
  char* const start = out;
  if (pendingCount_ > 0) {
    unsigned char group[3];
    if (!completeGroup(pending_, pendingCount_, in, size, group)) return 0;
    out = putGroup(group, out);
  }
  const unsigned char* const end = in + size;
  if (vectorLoop_) out = encodeBlocksAvx2(in, end, out);
  for (; end - in >= blockReadSize; in += 12) {
    out = putBlock(in, out);
    out = putBlock(in + 6, out);
  }
  for (; end - in >= 3; in += 3) out = putGroup(in, out);
  keepRemainder(pending_, pendingCount_, in, end);
  return static_cast<std::size_t>(out - start);
}

std::size_t escapedBase64Encoder::finish(char* out) {
  const std::size_t length = putTail(pending_, pendingCount_, out);
  reset();
  return length;
}

escapedBase64Length::escapedBase64Length(encoderLoop loop)
    : vectorLoop_(loop == encoderLoop::fastest && avx2EncoderAvailable()) {}

void escapedBase64Length::update(const unsigned char* in, std::size_t size) {
  if (pendingCount_ > 0) {
    unsigned char group[3];
    if (!completeGroup(pending_, pendingCount_, in, size, group)) return;
    length_ += groupLength(group);
  }
  const unsigned char* const end = in + size;
  std::uint64_t length = vectorLoop_ ? countBlocksAvx2(in, end) : 0;
  for (; end - in >= blockReadSize; in += 12) length += blockLength(in) + blockLength(in + 6);
  for (; end - in >= 3; in += 3) length += groupLength(in);
  length_ += length;
  keepRemainder(pending_, pendingCount_, in, end);
}

std::uint64_t escapedBase64Length::finish() {
  const std::uint64_t total = length_ + tailLength(pending_, pendingCount_);
  length_ = 0;
  pendingCount_ = 0;
  return total;
}

}  // namespace tovrel
