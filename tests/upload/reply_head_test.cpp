/*
 * Checks how the header lines of a reply, taken one at a time and in order, add up to one head.
 * Each line updates the same replyHead, and a status line starts it afresh, so that what remains
 * after an interim reply or a redirect belongs to the last reply alone. Each case feeds its lines
 * to a new head and compares the fields only after the last line, which lets a case stop in the
 * middle of a head.
 */
#include "upload/reply/reply_head.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tovrel {
namespace {

struct headCase {
  const char* name;
  std::vector<std::string> lines;
  std::string reason;
  std::string contentType;
  // Compared in lower case: "X-Gzip" with blanks around it is expected as "x-gzip".
  std::string contentEncoding;
  // Empty when no usable length was sent, which differs from a length of 0. A value with a sign or
  // trailing letters leaves it empty, and so does 18446744073709551616, one more than 64 bits can
  // hold.
  std::optional<unsigned long long> contentLength;
  // True only once the blank line has ended a final reply's head; the blank line after "100
  // Continue" leaves it false.
  bool complete;
  // Set when one of the listed codings is exactly "chunked" in any case, even if a later
  // Transfer-Encoding line names another. A 204 leaves it false, as such a reply has no body. It
  // comes last with a default so that cases without chunks can omit it.
  bool chunked = false;
};

TEST(uploadReplyHead, gathersTheFinalRepliesHead) {
  const headCase cases[] = {
      {"HTTP/1.1 with a reason phrase",
       {"HTTP/1.1 413 Request Entity Too Large\r\n", "Content-Type: text/html\r\n",
        "Content-Length: 183\r\n", "\r\n"},
       "Request Entity Too Large",
       "text/html",
       "",
       183,
       true},
      {"HTTP/2 sends no reason phrase",
       {"HTTP/2 200 \r\n", "content-type: application/json\r\n", "content-encoding: gzip\r\n",
        "\r\n"},
       "",
       "application/json",
       "gzip",
       std::nullopt,
       true},
      {"names in any case, blanks around values",
       {"HTTP/1.1 200 OK\r\n", "CONTENT-ENCODING:  X-Gzip \r\n", "content-length:\t12 \r\n",
        "\r\n"},
       "OK",
       "",
       "x-gzip",
       12,
       true},
      {"an interim reply gives way to the final one",
       {"HTTP/1.1 100 Continue\r\n", "\r\n", "HTTP/1.1 502 Bad Gateway\r\n",
        "Content-Type: text/plain\r\n", "\r\n"},
       "Bad Gateway",
       "text/plain",
       "",
       std::nullopt,
       true},
      {"an interim reply alone is not a complete head",
       {"HTTP/1.1 100 Continue\r\n", "\r\n"},
       "Continue",
       "",
       "",
       std::nullopt,
       false},
      {"a second reply forgets the first",
       {"HTTP/1.1 307 Temporary Redirect\r\n", "Content-Length: 5\r\n",
        "Content-Encoding: gzip\r\n", "\r\n", "HTTP/1.1 200 OK\r\n"},
       "OK",
       "",
       "",
       std::nullopt,
       false},
      {"a length that is no number is no length",
       {"HTTP/1.1 200 OK\r\n", "Content-Length: 12x\r\n", "Content-Length: -1\r\n", "\r\n"},
       "OK",
       "",
       "",
       std::nullopt,
       true},
      {"a length beyond 64 bits or with a sign is no length",
       {"HTTP/1.1 200 OK\r\n", "Content-Length: 18446744073709551616\r\n", "Content-Length: +5\r\n",
        "\r\n"},
       "OK",
       "",
       "",
       std::nullopt,
       true},
      {"the largest 64-bit length",
       {"HTTP/1.1 200 OK\r\n", "Content-Length: 18446744073709551615\r\n", "\r\n"},
       "OK",
       "",
       "",
       18446744073709551615ull,
       true},
      {"chunks",
       {"HTTP/1.1 200 OK\r\n", "Transfer-Encoding: chunked\r\n", "\r\n"},
       "OK",
       "",
       "",
       std::nullopt,
       true,
       true},
      {"chunks among other codings, in any case, beside a length",
       {"HTTP/1.1 200 OK\r\n", "Content-Length: 7\r\n", "transfer-encoding: gzip , Chunked\r\n",
        "\r\n"},
       "OK",
       "",
       "",
       7,
       true,
       true},
      {"chunks named on one line of two",
       {"HTTP/1.1 200 OK\r\n", "Transfer-Encoding: chunked\r\n", "Transfer-Encoding: identity\r\n",
        "\r\n"},
       "OK",
       "",
       "",
       std::nullopt,
       true,
       true},
      {"a coding that only begins with chunked",
       {"HTTP/1.1 200 OK\r\n", "Transfer-Encoding: chunkedx\r\n", "\r\n"},
       "OK",
       "",
       "",
       std::nullopt,
       true,
       false},
      {"a status without a body has no chunks",
       {"HTTP/1.1 204 No Content\r\n", "Transfer-Encoding: chunked\r\n", "\r\n"},
       "No Content",
       "",
       "",
       std::nullopt,
       true,
       false},
      {"the chunks of a reply before are forgotten",
       {"HTTP/1.1 302 Found\r\n", "Transfer-Encoding: chunked\r\n", "\r\n", "HTTP/1.1 200 OK\r\n",
        "\r\n"},
       "OK",
       "",
       "",
       std::nullopt,
       true,
       false},
      {"headers not yet ended",
       {"HTTP/1.1 200 OK\r\n", "Content-Length: 1\r\n"},
       "OK",
       "",
       "",
       1,
       false},
  };
  for (const auto& c : cases) {
    replyHead head;
    // The order matters: a status line clears what earlier lines set, so the 307's length of 5 and
    // its gzip are gone after the 200.
    for (const auto& line : c.lines) takeHeaderLine(head, line);
    EXPECT_EQ(head.reason, c.reason) << c.name;
    EXPECT_EQ(head.contentType, c.contentType) << c.name;
    EXPECT_EQ(head.contentEncoding, c.contentEncoding) << c.name;
    EXPECT_EQ(head.contentLength, c.contentLength) << c.name;
    EXPECT_EQ(head.complete, c.complete) << c.name;
    EXPECT_EQ(head.chunked, c.chunked) << c.name;
  }
}

}  // namespace
}  // namespace tovrel
