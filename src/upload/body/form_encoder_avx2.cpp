#include "upload/body/form_encoder_avx2.h"

// The loop is compiled for x86 processors only, through the target attribute rather than a
// build flag, so that nothing else in the program can pick up AVX2 instructions by accident.
#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <array>
#include <cstddef>

#define TOVREL_AVX2 __attribute__((target("avx2,popcnt")))

namespace tovrel {

namespace {

// How 8 base64 characters are spread out for one pattern of escaped characters among them:
// the pshufb control over a register holding the characters at bytes 0-7, "%" at 8 and "2" at
// 9. An escaped character becomes "%2" followed by itself, already replaced by the escape's
// last letter ("B" for "+", "F" for "/"). Positions past the text select zero.
struct alignas(32) expansionRow {
  unsigned char control[32];
};

constexpr std::array<expansionRow, 256> makeExpansions() {
  std::array<expansionRow, 256> rows{};
  for (unsigned escaped = 0; escaped < 256; ++escaped) {
    expansionRow& row = rows[escaped];
    std::size_t length = 0;
    for (unsigned char i = 0; i < 8; ++i) {
      if ((escaped >> i) & 1) {
        row.control[length++] = 8;
        row.control[length++] = 9;
      }
      row.control[length++] = i;
    }
    while (length < 32) row.control[length++] = 0x80;
  }
  return rows;
}

constexpr std::array<expansionRow, 256> expansions = makeExpansions();

// Writes the 8 characters of `source` (laid out as expansionRow expects) with their escapes
// from `out`: 16 bytes, which hold the text unless it has five or more escapes, and with
// `longText` 8 bytes more. The bytes past the text are overwritten next.
template <bool longText>
TOVREL_AVX2 inline void putEight(__m128i source, unsigned escaped, char* out) {
  const expansionRow& row = expansions[escaped];
  const __m128i front = _mm_load_si128(reinterpret_cast<const __m128i*>(row.control));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(source, front));
  if constexpr (longText) {
    const __m128i back = _mm_load_si128(reinterpret_cast<const __m128i*>(row.control + 16));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm_shuffle_epi8(source, back));
  }
}

// Where the text of the characters before `count` ends: one byte each, two more per escape.
// Counted from the mask rather than chained through the rows, so the four stores of a round
// do not wait on each other.
TOVREL_AVX2 inline std::size_t textLength(unsigned escaped, unsigned count) {
  const unsigned before = count == 32 ? escaped : escaped & ((1u << count) - 1);
  return count + 2 * static_cast<std::size_t>(__builtin_popcount(before));
}

// The 32 sextets of 24 input bytes, one per byte, in output order: bytes 0-11 go to the low
// lane and 12-23 to the high lane, where each 3-byte group is first copied into a 32-bit word
// as (b1, b0, b2, b1) so that two multiplies can move all four sextets into place.
TOVREL_AVX2 inline __m256i sextets(const unsigned char* in) {
  const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 12));
  __m256i words = _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
  words = _mm256_shuffle_epi8(
      words, _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10, 1, 0, 2, 1, 4, 3,
                              5, 4, 7, 6, 8, 7, 10, 9, 11, 10));
  // Sextets 0 and 2 of each group, shifted down by the high halves of 16-bit products.
  const __m256i first = _mm256_mulhi_epu16(_mm256_and_si256(words, _mm256_set1_epi32(0x0fc0fc00)),
                                           _mm256_set1_epi32(0x04000040));
  // Sextets 1 and 3, shifted up by the low halves.
  const __m256i second = _mm256_mullo_epi16(_mm256_and_si256(words, _mm256_set1_epi32(0x003f03f0)),
                                            _mm256_set1_epi32(0x01000010));
  return _mm256_or_si256(first, second);
}

// The characters of the sextets, with 62 and 63 mapped to "B" and "F", the last letters of
// their escapes. Each sextet's range picks the offset to its character from a small table.
TOVREL_AVX2 inline __m256i characters(__m256i values) {
  __m256i range = _mm256_subs_epu8(values, _mm256_set1_epi8(51));  // 0: 26-51, 1-12: 52-63
  const __m256i letterA = _mm256_cmpgt_epi8(_mm256_set1_epi8(26), values);
  range = _mm256_or_si256(range, _mm256_and_si256(letterA, _mm256_set1_epi8(13)));  // 13: 0-25
  const __m256i offsets =
      _mm256_setr_epi8(71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, 4, 7, 65, 0, 0, 71, -4, -4, -4,
                       -4, -4, -4, -4, -4, -4, -4, 4, 7, 65, 0, 0);
  return _mm256_add_epi8(values, _mm256_shuffle_epi8(offsets, range));
}

// Works on a local copy of the input position: the output is char, which may alias anything,
// so a position kept behind the reference would be stored and reloaded around every round.
TOVREL_AVX2 const unsigned char* encodeBlocks(const unsigned char* in, const unsigned char* end,
                                              char*& outRef) {
  const __m256i percentTwo = _mm256_set1_epi64x(0x3225);  // "%2" at the start of each quarter
  char* out = outRef;
  while (end - in >= 28) {
    const __m256i values = sextets(in);
    const auto escaped = static_cast<unsigned>(
        _mm256_movemask_epi8(_mm256_cmpgt_epi8(values, _mm256_set1_epi8(61))));
    const __m256i text = characters(values);
    // Characters 0-7 and 16-23 in `front`, 8-15 and 24-31 in `back`, each followed by "%2".
    const __m256i front = _mm256_unpacklo_epi64(text, percentTwo);
    const __m256i back = _mm256_unpackhi_epi64(text, percentTwo);
    char* const second = out + textLength(escaped, 8);
    char* const third = out + textLength(escaped, 16);
    char* const fourth = out + textLength(escaped, 24);
    const __m128i quarters[4] = {_mm256_castsi256_si128(front), _mm256_castsi256_si128(back),
                                 _mm256_extracti128_si256(front, 1),
                                 _mm256_extracti128_si256(back, 1)};
    // One test per round for the rare round (about 1 in 270 on random input) where some group
    // of 8 may have five or more escapes and need the longer store.
    if (__builtin_popcount(escaped) > 4) {
      putEight<true>(quarters[0], escaped & 0xff, out);
      putEight<true>(quarters[1], (escaped >> 8) & 0xff, second);
      putEight<true>(quarters[2], (escaped >> 16) & 0xff, third);
      putEight<true>(quarters[3], escaped >> 24, fourth);
    } else {
      putEight<false>(quarters[0], escaped & 0xff, out);
      putEight<false>(quarters[1], (escaped >> 8) & 0xff, second);
      putEight<false>(quarters[2], (escaped >> 16) & 0xff, third);
      putEight<false>(quarters[3], escaped >> 24, fourth);
    }
    out += textLength(escaped, 32);
    in += 24;
  }
  outRef = out;
  return in;
}

// The escaped length of whole 24-byte blocks: 32 characters each and two more for every sextet
// of 62 or 63. Only the count of those sextets is carried from round to round.
TOVREL_AVX2 std::uint64_t countBlocks(const unsigned char*& inRef, const unsigned char* end) {
  const unsigned char* in = inRef;
  std::uint64_t escapes = 0;
  for (; end - in >= 28; in += 24) {
    const auto escaped = static_cast<unsigned>(
        _mm256_movemask_epi8(_mm256_cmpgt_epi8(sextets(in), _mm256_set1_epi8(61))));
    escapes += static_cast<unsigned>(__builtin_popcount(escaped));
  }
  const auto rounds = static_cast<std::uint64_t>(in - inRef) / 24;
  inRef = in;
  return 32 * rounds + 2 * escapes;
}

}  // namespace

bool avx2EncoderAvailable() {
  static const bool available = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
  return available;
}

char* encodeBlocksAvx2(const unsigned char*& in, const unsigned char* end, char* out) {
  in = encodeBlocks(in, end, out);
  return out;
}

std::uint64_t countBlocksAvx2(const unsigned char*& in, const unsigned char* end) {
  return countBlocks(in, end);
}

}  // namespace tovrel

#else

namespace tovrel {

bool avx2EncoderAvailable() { return false; }

char* encodeBlocksAvx2(const unsigned char*&, const unsigned char*, char* out) { return out; }

std::uint64_t countBlocksAvx2(const unsigned char*&, const unsigned char*) { return 0; }

}  // namespace tovrel

#endif
