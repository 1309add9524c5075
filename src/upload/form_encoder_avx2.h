#pragma once
// The AVX2 main loop of the form encoder: each round turns 24 input bytes into 32 base64
// characters at once, then spreads them out so that "+" and "/" get their three-byte escapes.
// It gives exactly the bytes of the scalar loop; the encoder picks it at run time.

namespace tovrel {

/// True when this processor and its operating system run AVX2 code and this build has the loop.
bool avx2EncoderAvailable();

/// Encodes whole 24-byte blocks from the front of [in, end) while at least 28 bytes remain (a
/// round reads 4 bytes past its block); moves `in` past them and returns the new end of the
/// output. Writes no further than 4 bytes past `out` for every input byte it takes. Call only
/// when avx2EncoderAvailable().
char* encodeBlocksAvx2(const unsigned char*& in, const unsigned char* end, char* out);

}  // namespace tovrel
