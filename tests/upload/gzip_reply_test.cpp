#include "upload/reply/gzip_reply.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace tovrel {
namespace {

// `text` as one gzip member, made with zlib's own encoder.
std::string gzipped(const std::string& text) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&stream, uLong(text.size())) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = uInt(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = uInt(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

struct decoded {
  bool ok;           // every piece decoded and fitted within the limit
  bool beyondLimit;  // decoding stopped at the limit, without an error
  std::string body;
  std::string endProblem;  // checkGzipEnd's reason
  std::string error;       // inflateMore's reason
};

// Feeds `stream` in pieces of `piece` bytes, as libcurl hands a body over.
decoded decode(const std::string& stream, std::size_t piece, std::size_t limit = 1 << 20) {
  gzipReply reply;
  decoded result{true, false, "", "", ""};
  for (std::size_t at = 0; at < stream.size() && result.ok; at += piece) {
    const platform::result<bool> fits =
        inflateMore(reply, std::string_view(stream).substr(at, piece), result.body, limit);
    // The call that finds the stream broken fails itself, with the stream's reason.
    EXPECT_EQ(bool(fits), bool(reply.decodable)) << "at byte " << at;
    EXPECT_EQ(fits.error, reply.decodable.error) << "at byte " << at;
    result.ok = fits && fits.value;
    result.beyondLimit = fits && !fits.value;
    result.error = fits.error;
  }
  result.endProblem = checkGzipEnd(reply).error;
  return result;
}

const std::string record = R"({"code":0,"msg":"success","src":"https://img.example/a.png"})";

TEST(uploadGzipReply, decodesEveryMemberInAnyPieces) {
  struct goodCase {
    const char* name;
    std::string stream;
    std::string body;
  };
  const std::string half = record.substr(0, 20);
  const std::string rest = record.substr(20);
  const goodCase cases[] = {
      {"one member", gzipped(record), record},
      {"two members", gzipped(half) + gzipped(rest), record},
      {"an empty member between", gzipped(half) + gzipped("") + gzipped(rest), record},
      {"no bytes at all", "", ""},
  };
  for (const auto& c : cases) {
    for (const std::size_t piece : {std::size_t(1), std::size_t(7), std::size_t(1) << 16}) {
      const decoded got = decode(c.stream, piece);
      EXPECT_TRUE(got.ok) << c.name << " in pieces of " << piece << ": " << got.error;
      EXPECT_EQ(got.body, c.body) << c.name << " in pieces of " << piece;
      EXPECT_EQ(got.endProblem, "") << c.name << " in pieces of " << piece;
    }
  }
}

TEST(uploadGzipReply, tellsStreamsCutShortAndBrokenFromWholeOnes) {
  const std::string whole = gzipped(record);
  std::string badCrc = whole;
  badCrc[badCrc.size() - 8] = char(badCrc[badCrc.size() - 8] ^ 1);
  struct badCase {
    const char* name;
    std::string stream;
    bool ok;                  // whether every piece decoded without an error
    std::string problemPart;  // in checkGzipEnd
  };
  const badCase cases[] = {
      {"without its trailer", whole.substr(0, whole.size() - 8), true, "cut short"},
      {"without the last trailer byte", whole.substr(0, whole.size() - 1), true, "cut short"},
      {"cut in the middle", whole.substr(0, whole.size() / 2), true, "cut short"},
      {"the header only", whole.substr(0, 10), true, "cut short"},
      {"second member cut short", whole + whole.substr(0, 12), true, "cut short"},
      {"a wrong checksum", badCrc, false, "cannot be decoded"},
      {"bytes after the member", whole + "garbage", false, "cannot be decoded"},
      {"not gzip at all", record, false, "cannot be decoded"},
  };
  for (const auto& c : cases) {
    const decoded got = decode(c.stream, 5);
    EXPECT_EQ(got.ok, c.ok) << c.name << ": " << got.error;
    EXPECT_FALSE(got.beyondLimit) << c.name;  // a broken stream is unreadable, not too large
    EXPECT_NE(got.endProblem.find(c.problemPart), std::string::npos)
        << c.name << ": " << got.endProblem;
    if (!c.ok) {
      EXPECT_EQ(got.error, got.endProblem) << c.name;
    }
  }
}

TEST(uploadGzipReply, stopsAtTheLimitWithoutAnError) {
  const std::string large(100000, 'x');
  const decoded got = decode(gzipped(large), 1 << 16, 4096);
  EXPECT_FALSE(got.ok);
  EXPECT_TRUE(got.beyondLimit);
  EXPECT_EQ(got.error, "");
  EXPECT_LE(got.body.size(), 4096u);
  const decoded fits = decode(gzipped(large), 1 << 16, large.size());
  EXPECT_TRUE(fits.ok);
  EXPECT_EQ(fits.body, large);
}

}  // namespace
}  // namespace tovrel
