#include "upload/reply/chunked_reply.h"

#include <gtest/gtest.h>

#include <string>

namespace tovrel {
namespace {

struct chunkCase {
  const char* name;
  std::string raw;
  std::string data;  // what the chunks carry
  bool ended;
  bool broken;
};

const chunkCase chunkCases[] = {
    {"one chunk and the last", "5\r\nhello\r\n0\r\n\r\n", "hello", true, false},
    {"several chunks, sizes in either case",
     "3\r\nabc\r\nA\r\n0123456789\r\na\r\nABCDEFGHIJ\r\n0\r\n\r\n", "abc0123456789ABCDEFGHIJ", true,
     false},
    {"no chunk before the last", "0\r\n\r\n", "", true, false},
    {"extensions and blanks after a size", "4;name=\"v\"\r\ndata\r\n0 ; last\r\n\r\n", "data", true,
     false},
    {"bare line feeds", "2\nok\n0\n\n", "ok", true, false},
    {"trailer fields after the last chunk", "2\r\nok\r\n0\r\nDigest: x\r\nMore: y\r\n\r\n", "ok",
     true, false},
    {"data holding what looks like framing", "7\r\n0\r\n\r\n\r\n\r\n0\r\n\r\n", "0\r\n\r\n\r\n",
     true, false},
    {"bytes after the end are no data", "1\r\nx\r\n0\r\n\r\nextra", "x", true, false},
    {"leading zeros", "0003\r\nabc\r\n00\r\n\r\n", "abc", true, false},
    {"not yet at the last chunk", "5\r\nhello\r\n", "hello", false, false},
    {"the last chunk without the blank line after it", "0\r\n", "", false, false},
    {"inside a trailer field", "0\r\nDigest: x", "", false, false},
    {"a chunk cut short", "a\r\nhello", "hello", false, false},
    {"no size", "\r\nhello\r\n", "", false, true},
    {"a size that is no number", "hello\r\n", "", false, true},
    {"data longer than its size", "2\r\nabc\r\n0\r\n\r\n", "ab", false, true},
    {"a size beyond 64 bits", "10000000000000000\r\n", "", false, true},
    {"a blank line ended by something else", "0\r\n\rx", "", false, true},
};

// Each case taken whole, then in two pieces at every place, then a byte at a time: the framing
// may be split anywhere between two reads.
TEST(uploadChunkedReply, takesApartChunksAsTheyArrive) {
  for (const chunkCase& c : chunkCases) {
    SCOPED_TRACE(c.name);
    for (std::size_t split = 0; split <= c.raw.size(); ++split) {
      SCOPED_TRACE("split at " + std::to_string(split));
      chunkedReply body;
      std::string data;
      const bool first = unchunk(body, std::string_view(c.raw).substr(0, split), data);
      const bool second = unchunk(body, std::string_view(c.raw).substr(split), data);
      EXPECT_EQ(first && second, !c.broken);
      EXPECT_EQ(hasEnded(body), c.ended);
      if (!c.broken) {
        EXPECT_EQ(data, c.data);
      }
    }
    chunkedReply body;
    std::string data;
    bool framed = true;
    for (const char byte : c.raw)
      framed = unchunk(body, std::string_view(&byte, 1), data) && framed;
    EXPECT_EQ(framed, !c.broken);
    EXPECT_EQ(hasEnded(body), c.ended);
    if (!c.broken) {
      EXPECT_EQ(data, c.data);
    }
  }
}

TEST(uploadChunkedReply, aBrokenFramingStaysBroken) {
  chunkedReply body;
  std::string data;
  EXPECT_FALSE(unchunk(body, "x\r\n", data));
  EXPECT_FALSE(unchunk(body, "5\r\nhello\r\n0\r\n\r\n", data));
  EXPECT_EQ(data, "");
  EXPECT_FALSE(hasEnded(body));
}

}  // namespace
}  // namespace tovrel
