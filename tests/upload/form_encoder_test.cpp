#include "upload/body/form_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "reference_encoding.h"
#include "upload/body/form_encoder_avx2.h"

namespace tovrel {
namespace {

using bytes = std::vector<unsigned char>;

using testing::referenceBase64;
using testing::referenceEncoding;

constexpr std::size_t canarySize = 16;
constexpr char canary = '\x5a';

// Feeds `input` to one encoder in reads of the given sizes (the rest as a last read). Each
// read gets exactly outputBound bytes of room followed by a canary, so any write beyond the
// promised bound shows up as a test failure.
std::string encodeInReads(const bytes& input, const std::vector<std::size_t>& reads,
                          encoderLoop loop = encoderLoop::fastest) {
  escapedBase64Encoder encoder(loop);
  std::string encoded;
  std::size_t offset = 0;
  auto feed = [&](std::size_t size) {
    const std::size_t room = escapedBase64Encoder::outputBound(size);
    std::vector<char> out(room + canarySize, canary);
    const std::size_t written = encoder.update(input.data() + offset, size, out.data());
    EXPECT_LE(written, room) << "read of " << size << " at " << offset;
    for (std::size_t i = room; i < out.size(); ++i) {
      ASSERT_EQ(out[i], canary) << "write beyond outputBound, read of " << size << " at " << offset;
    }
    encoded.append(out.data(), written);
    offset += size;
  };
  for (const std::size_t size : reads) feed(size);
  feed(input.size() - offset);
  char last[12 + canarySize];
  std::fill(std::begin(last), std::end(last), canary);
  const std::size_t written = encoder.finish(last);
  EXPECT_LE(written, 12u);
  for (std::size_t i = 12; i < sizeof last; ++i) EXPECT_EQ(last[i], canary);
  encoded.append(last, written);
  return encoded;
}

std::uint64_t countInReads(const bytes& input, const std::vector<std::size_t>& reads,
                           encoderLoop loop = encoderLoop::fastest) {
  escapedBase64Length counter(loop);
  std::size_t offset = 0;
  for (const std::size_t size : reads) {
    counter.update(input.data() + offset, size);
    offset += size;
  }
  counter.update(input.data() + offset, input.size() - offset);
  return counter.finish();
}

bytes allByteValues() {
  bytes input;
  for (int i = 0; i < 256; ++i) input.push_back(static_cast<unsigned char>(i));
  return input;
}

bytes randomBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  bytes input(size);
  for (auto& byte : input) byte = static_cast<unsigned char>(random());
  return input;
}

TEST(uploadFormEncoder, knownEncodings) {
  struct testCase {
    bytes input;
    std::string expected;
  };
  const testCase cases[] = {
      {{}, ""},
      {{'f'}, "Zg%3D%3D"},
      {{'f', 'o'}, "Zm8%3D"},
      {{'f', 'o', 'o'}, "Zm9v"},
      {{'f', 'o', 'o', 'b'}, "Zm9vYg%3D%3D"},
      {{'f', 'o', 'o', 'b', 'a', 'r'}, "Zm9vYmFy"},
      {{0xfb, 0xff, 0xbf}, "%2B%2F%2B%2F"},
      {{0xff}, "%2Fw%3D%3D"},
      {{0xfb, 0xff}, "%2B%2F8%3D"},
      {{0xff, 0xff, 0xff, 0xff}, "%2F%2F%2F%2F%2Fw%3D%3D"},
      {{0x00, 0x00, 0x00}, "AAAA"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encodeInReads(c.input, {}), c.expected) << referenceBase64(c.input);
    EXPECT_EQ(encodeInReads(c.input, {}), referenceEncoding(c.input));
    EXPECT_EQ(countInReads(c.input, {}), c.expected.size()) << referenceBase64(c.input);
  }
}

TEST(uploadFormEncoder, matchesReferenceForEveryLengthAndByteValue) {
  // All 256 byte values, cut to every length, so every padding case and every value in every
  // position of a group is covered.
  const bytes all = allByteValues();
  for (std::size_t length = 0; length <= all.size(); ++length) {
    const bytes input(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(length));
    const std::string expected = referenceEncoding(input);
    EXPECT_EQ(encodeInReads(input, {}), expected) << "length " << length;
    EXPECT_EQ(countInReads(input, {}), expected.size()) << "length " << length;
  }
  // The same values starting one and two bytes later reach the other positions of a group.
  for (std::size_t shift = 1; shift <= 2; ++shift) {
    const bytes input(all.begin() + static_cast<std::ptrdiff_t>(shift), all.end());
    EXPECT_EQ(encodeInReads(input, {}), referenceEncoding(input)) << "shift " << shift;
  }
}

TEST(uploadFormEncoder, everySplitPointGivesTheSameOutput) {
  bytes input = allByteValues();
  input.push_back(0xfb);  // 257 bytes: the last group is padded
  const std::string expected = referenceEncoding(input);
  for (std::size_t split = 0; split <= input.size(); ++split) {
    EXPECT_EQ(encodeInReads(input, {split}), expected) << "split at " << split;
    EXPECT_EQ(countInReads(input, {split}), expected.size()) << "split at " << split;
  }
  // Two short reads in a row exercise carrying one and then two pending bytes.
  for (std::size_t first = 0; first <= 3; ++first) {
    for (std::size_t second = 0; second <= 3; ++second) {
      EXPECT_EQ(encodeInReads(input, {first, second}), expected) << first << "+" << second;
      EXPECT_EQ(countInReads(input, {first, second}), expected.size()) << first << "+" << second;
    }
  }
}

TEST(uploadFormEncoder, randomReadSizesGiveTheSameOutput) {
  std::mt19937 random(20240611);
  for (const std::size_t size : {1000u, 4096u, 65537u}) {
    const bytes input = randomBytes(size, static_cast<std::uint32_t>(size));
    const std::string expected = referenceEncoding(input);
    for (int round = 0; round < 20; ++round) {
      std::vector<std::size_t> reads;
      std::size_t used = 0;
      // Sizes from 0 to 16 favour the pending-byte paths; an occasional large read runs the
      // main loop.
      while (true) {
        const std::size_t length = random() % 8 == 0 ? random() % 5000 : random() % 17;
        if (used + length > size) break;
        reads.push_back(length);
        used += length;
      }
      EXPECT_EQ(encodeInReads(input, reads), expected) << "size " << size << " round " << round;
      EXPECT_EQ(countInReads(input, reads), expected.size()) << "size " << size;
    }
  }
}

TEST(uploadFormEncoder, outputBoundHoldsForWorstCaseInput) {
  // 0xff bytes encode to "/" only, the longest escaped output; every pending count is tried.
  const bytes input(300, 0xff);
  for (std::size_t lead = 0; lead <= 2; ++lead) {
    for (std::size_t size = 0; size <= 20; ++size) {
      const bytes part(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(lead + size));
      EXPECT_EQ(encodeInReads(part, {lead}), referenceEncoding(part));
    }
    const bytes whole(input.begin(), input.end() - static_cast<std::ptrdiff_t>(lead));
    EXPECT_EQ(encodeInReads(whole, {lead}), referenceEncoding(whole));
  }
}

TEST(uploadFormEncoder, finishLeavesEncoderAndCounterReset) {
  escapedBase64Encoder encoder;
  escapedBase64Length counter;
  const unsigned char first[] = {'a'};
  const unsigned char second[] = {'f', 'o', 'o'};
  char out[64];
  encoder.update(first, 1, out);
  encoder.finish(out);
  counter.update(first, 1);
  counter.finish();

  std::size_t written = encoder.update(second, 3, out);
  written += encoder.finish(out + written);
  EXPECT_EQ(std::string(out, written), "Zm9v");
  counter.update(second, 3);
  EXPECT_EQ(counter.finish(), 4u);
}

// The bytes whose base64 text is the given sextets (a multiple of 4 of them).
bytes fromSextets(const std::vector<unsigned>& sextets) {
  bytes input;
  for (std::size_t i = 0; i + 3 < sextets.size(); i += 4) {
    const unsigned bits =
        sextets[i] << 18 | sextets[i + 1] << 12 | sextets[i + 2] << 6 | sextets[i + 3];
    input.push_back(static_cast<unsigned char>(bits >> 16));
    input.push_back(static_cast<unsigned char>(bits >> 8));
    input.push_back(static_cast<unsigned char>(bits));
  }
  return input;
}

// `size` bytes whose sextets are each `lowest` or `lowest + 1`, picked at random.
bytes sextetPairs(std::size_t size, unsigned lowest, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<unsigned> sextets((size + 2) / 3 * 4);
  for (auto& sextet : sextets) sextet = lowest + random() % 2;
  bytes input = fromSextets(sextets);
  input.resize(size);
  return input;
}

// Inputs that steer the share of escaped characters: none, the usual one in 32, about half,
// and all of them, so that every expansion pattern of a group of 8 characters comes up,
// including the five or more escapes that need the longer store. "+" and "/" both appear
// throughout, and "8" and "9", the characters just below them, stand in for all of them once.
std::vector<std::pair<const char*, bytes>> escapeDensities(std::size_t size) {
  std::mt19937 random(7);
  bytes half(size);
  for (auto& byte : half) byte = random() % 2 ? 0xff : static_cast<unsigned char>(random());
  return {{"zeros", bytes(size, 0)},
          {"random", randomBytes(size, 11)},
          {"half escaped", half},
          {"all escaped", bytes(size, 0xff)},
          {"all escaped, + and /", sextetPairs(size, 62, 13)},
          {"none escaped, 8 and 9", sextetPairs(size, 60, 17)}};
}

TEST(uploadFormEncoder, vectorLoopGivesTheScalarBytesAtEveryLengthNearItsWidth) {
  if (!avx2EncoderAvailable()) GTEST_SKIP() << "this processor has no AVX2 loop to compare";
  // A round takes 24 bytes and needs 28; lengths up to four rounds, after zero, one or two
  // pending bytes, cover every way the vector loop hands over to the scalar one.
  for (const auto& [name, input] : escapeDensities(4 * 24 + 8)) {
    for (std::size_t lead = 0; lead <= 2; ++lead) {
      for (std::size_t length = lead; length <= input.size(); ++length) {
        const bytes part(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(length));
        const std::string scalar = encodeInReads(part, {lead}, encoderLoop::scalar);
        EXPECT_EQ(encodeInReads(part, {lead}, encoderLoop::fastest), scalar)
            << name << ", length " << length << ", lead " << lead;
        EXPECT_EQ(scalar, referenceEncoding(part)) << name << ", length " << length;
      }
    }
  }
}

TEST(uploadFormEncoder, vectorLoopHandlesEveryEscapeCountInEachGroupOfEight) {
  if (!avx2EncoderAvailable()) GTEST_SKIP() << "this processor has no AVX2 loop to compare";
  // A round's 32 characters are spread in four groups of 8; a group's text grows by 2 bytes per
  // escape, past 16 bytes from five escapes on. Each case escapes some characters of one group
  // only ("/" and "+" alternately), at its front or its back, and leaves the rest plain.
  for (unsigned group = 0; group < 4; ++group) {
    for (unsigned count = 0; count <= 8; ++count) {
      for (const bool atBack : {false, true}) {
        std::vector<unsigned> sextets(2 * 32 + 8, 0);  // two rounds and the 4 bytes they read on
        for (unsigned k = 0; k < count; ++k) {
          const unsigned position = group * 8 + (atBack ? 7 - k : k);
          sextets[position] = k % 2 == 0 ? 63 : 62;
        }
        const bytes input = fromSextets(sextets);
        EXPECT_EQ(encodeInReads(input, {}, encoderLoop::fastest), referenceEncoding(input))
            << "group " << group << ", " << count << " escapes" << (atBack ? " at the back" : "");
      }
    }
  }
}

TEST(uploadFormEncoder, vectorLoopTakesWholeRoundsAndWritesWithinFourBytesPerByte) {
  if (!avx2EncoderAvailable()) GTEST_SKIP() << "this processor has no AVX2 loop to run";
  for (const auto& [name, input] : escapeDensities(100)) {
    for (std::size_t size = 0; size <= input.size(); ++size) {
      const std::size_t rounds = size < 28 ? 0 : (size - 4) / 24;
      const std::size_t taken = rounds * 24;
      std::vector<char> out(4 * taken + canarySize, canary);
      const unsigned char* in = input.data();
      char* const written = encodeBlocksAvx2(in, input.data() + size, out.data());
      ASSERT_EQ(static_cast<std::size_t>(in - input.data()), taken) << name << ", size " << size;
      for (std::size_t i = 4 * taken; i < out.size(); ++i) {
        ASSERT_EQ(out[i], canary) << name << ": write past the bound, size " << size;
      }
      const bytes prefix(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(taken));
      EXPECT_EQ(std::string(out.data(), static_cast<std::size_t>(written - out.data())),
                referenceEncoding(prefix))
          << name << ", size " << size;
    }
  }
}

TEST(uploadFormEncoder, counterLoopsGiveTheEncodedLengthAtEveryLengthNearTheVectorWidth) {
  if (!avx2EncoderAvailable()) GTEST_SKIP() << "this processor has no AVX2 loop to compare";
  // Lengths up to four rounds and around a multiple far into the input, after zero, one or two
  // pending bytes, cover every way the vector loop hands over to the scalar one.
  constexpr std::size_t farRound = 24 * 100;
  for (const auto& [name, input] : escapeDensities(farRound + 32)) {
    std::vector<std::size_t> lengths;
    for (std::size_t length = 0; length <= 4 * 24 + 8; ++length) lengths.push_back(length);
    for (std::size_t length = farRound - 8; length <= input.size(); ++length) {
      lengths.push_back(length);
    }
    for (std::size_t lead = 0; lead <= 2; ++lead) {
      for (const std::size_t length : lengths) {
        if (length < lead) continue;
        const bytes part(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(length));
        const std::size_t encoded = encodeInReads(part, {lead}, encoderLoop::scalar).size();
        ASSERT_EQ(encoded, referenceEncoding(part).size()) << name << ", length " << length;
        EXPECT_EQ(countInReads(part, {lead}, encoderLoop::fastest), encoded)
            << name << ", length " << length << ", lead " << lead;
        EXPECT_EQ(countInReads(part, {lead}, encoderLoop::scalar), encoded)
            << name << ", length " << length << ", lead " << lead;
      }
    }
  }
}

// Read sizes taken from `sizes` in turn while they fit in `total`; the rest is the last read.
std::vector<std::size_t> cutInTurn(std::size_t total, const std::vector<std::size_t>& sizes) {
  std::vector<std::size_t> reads;
  for (std::size_t used = 0, i = 0; used + sizes[i] <= total; i = (i + 1) % sizes.size()) {
    reads.push_back(sizes[i]);
    used += sizes[i];
  }
  return reads;
}

TEST(uploadFormEncoder, counterLoopsAgreeHoweverTheInputIsCut) {
  // Pieces of one awkward size carry a different number of pending bytes into each update and
  // leave the vector loop a different remainder; the mixed cut changes both from read to read.
  const std::vector<std::size_t> awkward = {1,  2,  3,  4,  5,  23, 24, 25, 27,
                                            28, 29, 31, 32, 33, 52, 53, 100};
  std::vector<std::pair<std::string, std::vector<std::size_t>>> cuts;
  for (const std::size_t size : awkward) {
    cuts.push_back({"reads of " + std::to_string(size), cutInTurn(5000, {size})});
  }
  cuts.push_back({"mixed reads", cutInTurn(5000, awkward)});

  for (const auto& [name, input] : escapeDensities(5000)) {
    const std::size_t expected = referenceEncoding(input).size();
    for (const auto& [cutName, reads] : cuts) {
      EXPECT_EQ(countInReads(input, reads, encoderLoop::fastest), expected)
          << name << ", " << cutName;
      EXPECT_EQ(countInReads(input, reads, encoderLoop::scalar), expected)
          << name << ", " << cutName;
    }
  }
}

TEST(uploadFormEncoder, vectorCounterTakesWholeRoundsAndReadsNoFurtherThanTheEnd) {
  if (!avx2EncoderAvailable()) GTEST_SKIP() << "this processor has no AVX2 loop to run";
  for (const auto& [name, input] : escapeDensities(100)) {
    for (std::size_t size = 0; size <= input.size(); ++size) {
      // A buffer of exactly `size` bytes, so that a read past its end is caught under
      // AddressSanitizer.
      const bytes part(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(size));
      const std::size_t rounds = size < 28 ? 0 : (size - 4) / 24;
      const std::size_t taken = rounds * 24;
      const unsigned char* in = part.data();
      const std::uint64_t length = countBlocksAvx2(in, part.data() + size);
      ASSERT_EQ(static_cast<std::size_t>(in - part.data()), taken) << name << ", size " << size;
      const bytes prefix(part.begin(), part.begin() + static_cast<std::ptrdiff_t>(taken));
      EXPECT_EQ(length, referenceEncoding(prefix).size()) << name << ", size " << size;
    }
  }
}

TEST(uploadFormEscape, escapesAllButUnreservedBytes) {
  struct testCase {
    std::string text;
    std::string expected;
  };
  const testCase cases[] = {
      {"", ""},
      {"AZaz09-_.~", "AZaz09-_.~"},
      {"a b", "a+b"},
      {"&=+", "%26%3D%2B"},
      {"/?#%", "%2F%3F%23%25"},
      {"cli/0.5.0", "cli%2F0.5.0"},
      {"caf\xc3\xa9", "caf%C3%A9"},
      {"\xe2\x82\xac", "%E2%82%AC"},
      {std::string("\0\x1f\x7f\xff", 4), "%00%1F%7F%FF"},
      {"*!'()", "%2A%21%27%28%29"},
  };
  for (const auto& c : cases) EXPECT_EQ(formEscape(c.text), c.expected) << c.text;
}

TEST(uploadFormFrame, keysInByteOrderWithEmptyValuesPresent) {
  uploadFormFields fields;
  fields.expire = "0";
  fields.filename = "holiday photo.png";
  fields.origin = "cli/0.5.0";
  const uploadFormFrame frame = buildFormFrame(fields);
  EXPECT_EQ(frame.head, "album=&expire=0&filename=holiday+photo.png&lumvo=");
  EXPECT_EQ(frame.tail, "&origin=cli%2F0.5.0&title=");
}

TEST(uploadFormFrame, escapesEveryValue) {
  const uploadFormFields fields{"a&b", "3600", "x=y.jpg", "cli/0.5.0", "Caf\xc3\xa9 day"};
  const uploadFormFrame frame = buildFormFrame(fields);
  EXPECT_EQ(frame.head, "album=a%26b&expire=3600&filename=x%3Dy.jpg&lumvo=");
  EXPECT_EQ(frame.tail, "&origin=cli%2F0.5.0&title=Caf%C3%A9+day");
}

}  // namespace
}  // namespace tovrel
