// Throughput of the upload form's file encoding: the encoder and the length counter, each with
// its fastest loop on this processor and with the scalar loop, over a 16 MiB random buffer fed
// in 64 KiB pieces, the way a file is read while the body is sent.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <random>
#include <vector>

#include "upload/body/form_encoder.h"

namespace {

constexpr std::size_t inputSize = 16 << 20;
constexpr std::size_t pieceSize = 64 << 10;

const std::vector<unsigned char>& randomInput() {
  static const std::vector<unsigned char> input = [] {
    std::mt19937_64 random(42);
    std::vector<unsigned char> bytes(inputSize);
    for (auto& byte : bytes) byte = static_cast<unsigned char>(random());
    return bytes;
  }();
  return input;
}

void encoderThroughput(benchmark::State& state, tovrel::encoderLoop loop) {
  const auto& input = randomInput();
  std::vector<char> out(tovrel::escapedBase64Encoder::outputBound(pieceSize));
  tovrel::escapedBase64Encoder encoder(loop);
  for (auto _ : state) {
    std::size_t written = 0;
    for (std::size_t offset = 0; offset < input.size(); offset += pieceSize) {
      written += encoder.update(input.data() + offset, pieceSize, out.data());
      benchmark::DoNotOptimize(out.data());
      benchmark::ClobberMemory();
    }
    written += encoder.finish(out.data());
    benchmark::DoNotOptimize(written);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(input.size()));
}
BENCHMARK_CAPTURE(encoderThroughput, fastest, tovrel::encoderLoop::fastest)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(encoderThroughput, scalar, tovrel::encoderLoop::scalar)
    ->Unit(benchmark::kMillisecond);

void counterThroughput(benchmark::State& state, tovrel::encoderLoop loop) {
  const auto& input = randomInput();
  tovrel::escapedBase64Length counter(loop);
  for (auto _ : state) {
    for (std::size_t offset = 0; offset < input.size(); offset += pieceSize) {
      counter.update(input.data() + offset, pieceSize);
    }
    benchmark::DoNotOptimize(counter.finish());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(input.size()));
}
BENCHMARK_CAPTURE(counterThroughput, fastest, tovrel::encoderLoop::fastest)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(counterThroughput, scalar, tovrel::encoderLoop::scalar)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
