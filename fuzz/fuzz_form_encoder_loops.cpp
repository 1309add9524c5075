// The vector loops of the form encoder and of its length counter give exactly the scalar loops'
// bytes and length, whatever the content and the pieces it arrives in; both counts are the
// length of the encoded text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "upload/body/form_encoder.h"
#include "upload/body/form_encoder_avx2.h"

namespace {

std::string encode(tovrel::encoderLoop loop, const std::vector<unsigned char>& content,
                   std::size_t piece) {
  tovrel::escapedBase64Encoder encoder(loop);
  std::string encoded;
  std::vector<char> buffer;
  for (std::size_t offset = 0; offset < content.size(); offset += piece) {
    const std::size_t count = std::min(piece, content.size() - offset);
    buffer.resize(tovrel::escapedBase64Encoder::outputBound(count));
    encoded.append(buffer.data(), encoder.update(content.data() + offset, count, buffer.data()));
  }
  char tail[16];
  encoded.append(tail, encoder.finish(tail));
  return encoded;
}

std::uint64_t count(tovrel::encoderLoop loop, const std::vector<unsigned char>& content,
                    std::size_t piece) {
  tovrel::escapedBase64Length counter(loop);
  for (std::size_t offset = 0; offset < content.size(); offset += piece) {
    counter.update(content.data() + offset, std::min(piece, content.size() - offset));
  }
  return counter.finish();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Without the vector loop both encoders would run the scalar one and prove nothing.
  if (!tovrel::avx2EncoderAvailable()) {
    std::fputs("fuzz_form_encoder_loops: this processor has no AVX2, nothing to compare\n", stderr);
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte picks the piece size; the second, when odd, sets the top bits of every byte
  // so that escaped characters are common rather than one in 32.
  if (size < 2) return 0;
  const std::size_t piece = static_cast<std::size_t>(data[0]) * 7 + 1;
  const unsigned char dense = data[1] & 1 ? 0xf8 : 0;
  std::vector<unsigned char> content(data + 2, data + size);
  for (auto& byte : content) byte = static_cast<unsigned char>(byte | dense);
  const std::string encoded = encode(tovrel::encoderLoop::fastest, content, piece);
  if (encoded != encode(tovrel::encoderLoop::scalar, content, piece)) __builtin_trap();
  if (count(tovrel::encoderLoop::fastest, content, piece) != encoded.size()) __builtin_trap();
  if (count(tovrel::encoderLoop::scalar, content, piece) != encoded.size()) __builtin_trap();
  return 0;
}
