#pragma once
// The AVX2 main loops of the form encoder and its length counter: each round splits 24 input
// bytes into their 32 base64 sextets at once. The encoder turns them into characters and
// spreads those out so that "+" and "/" get their three-byte escapes; the counter only counts
// the sextets that become escapes. They give exactly the bytes and lengths of the scalar loops;
// the encoder and the counter pick them at run time.

#include <cstdint>

namespace tovrel {

/// True when this processor and its operating system run AVX2 code and this build has the loops.
bool avx2EncoderAvailable();

/// Encodes whole 24-byte blocks from the front of [in, end) while at least 28 bytes remain (a
/// round reads 4 bytes past its block); moves `in` past them and returns the new end of the
/// output. Writes no further than 4 bytes past `out` for every input byte it takes. Call only
/// when avx2EncoderAvailable().
char* encodeBlocksAvx2(const unsigned char*& in, const unsigned char* end, char* out);

/// The escaped length of whole 24-byte blocks from the front of [in, end), taken while at least
/// 28 bytes remain (a round reads 4 bytes past its block); moves `in` past them. Call only when
/// avx2EncoderAvailable().
std::uint64_t countBlocksAvx2(const unsigned char*& in, const unsigned char* end);

}  // namespace tovrel
