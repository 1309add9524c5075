/*
 * Checks the one-line message built for an upload reply that could not be decoded, and the body
 * excerpt quoted in it. Each message opens with the HTTP status and its phrase. After that comes
 * either the decoder's own reason, for an empty or JSON-like body, or a note with the content
 * type, the raw size and the excerpt. The messages are a table run through one call; the excerpt's
 * limits are tested on their own.
 */
#include "upload/reply/reply_diagnostic.h"

#include <gtest/gtest.h>

#include <string>

namespace tovrel {
namespace {

const std::string nginx413 =
    "<html>\r\n<head><title>413 Request Entity Too Large</title></head>\r\n<body>\r\n"
    "<center><h1>413 Request Entity Too Large</h1></center>\r\n<hr><center>nginx</center>\r\n"
    "</body>\r\n</html>\r\n";

struct messageCase {
  const char* name;
  long status;
  std::string reason;
  std::string contentType;
  std::string body;
  std::string expected;
};

TEST(uploadReplyDiagnostic, describesARecordThatIsNotThere) {
  // An expected text that ends in this string shows that the decoder's reason was passed on; one
  // without it shows that the body was described instead.
  const std::string decoderError = "invalid reply: parse error at line 1, column 1: x";
  const messageCase cases[] = {
      {"a web server's error page", 413, "Request Entity Too Large", "text/html", nginx413,
       "HTTP 413 Request Entity Too Large: the reply is not an upload record (text/html, 176 "
       "bytes: \"<html><head><title>413 Request\xE2\x80\xA6\")"},
      {"no reason phrase (HTTP/2): the standard one", 502, "", "text/html", "<p>down</p>",
       "HTTP 502 Bad Gateway: the reply is not an upload record (text/html, 11 bytes: "
       "\"<p>down</p>\")"},
      {"a proxy's refusal without a content type", 407, "", "", "Proxy auth\r\n",
       "HTTP 407 Proxy Authentication Required: the reply is not an upload record (no content "
       "type, 12 bytes: \"Proxy auth\")"},
      {"a code without a standard phrase", 599, "", "text/plain", "x",
       "HTTP 599: the reply is not an upload record (text/plain, 1 byte: \"x\")"},
      {"control characters and bytes that are not UTF-8", 500, "Internal Server Error",
       "text/plain", "a\x01\xff  \t b\x1b[0m",
       "HTTP 500 Internal Server Error: the reply is not an upload record (text/plain, 12 "
       "bytes: \"a\xEF\xBF\xBD\xEF\xBF\xBD b\xEF\xBF\xBD[0m\")"},
      {"JSON-like bodies keep the decoder's reason", 200, "OK", "application/json",
       "{\"code\":", "HTTP 200 OK: " + decoderError},
      {"a JSON literal", 500, "", "text/plain", " null x",
       "HTTP 500 Internal Server Error: " + decoderError},
      {"an empty body", 504, "Gateway Time-out", "text/html", "",
       "HTTP 504 Gateway Time-out: " + decoderError},
      {"a word that only starts like a literal", 404, "Not Found", "text/plain", "not here",
       "HTTP 404 Not Found: the reply is not an upload record (text/plain, 8 bytes: "
       "\"not here\")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(undecodedReplyMessage(c.status, c.reason, c.contentType, c.body, decoderError),
              c.expected)
        << c.name;
  }
}

TEST(uploadReplyDiagnostic, excerptIsShortAndOnOneLine) {
  // The cut falls after 30 characters and the ellipsis comes on top of them. Dropped line breaks
  // do not count: the nginx page's 30 characters end with "Request".
  EXPECT_EQ(bodyExcerpt(std::string(100, 'a')), std::string(30, 'a') + "\xE2\x80\xA6");
  // Trailing blanks are not text that was cut off, so no ellipsis follows.
  EXPECT_EQ(bodyExcerpt(std::string(30, 'a') + "  \r\n"), std::string(30, 'a'));
  EXPECT_EQ(bodyExcerpt("\xC3\xA9t\xC3\xA9\nline"), "\xC3\xA9t\xC3\xA9line");
  EXPECT_EQ(bodyExcerpt("  lead"), "lead");
}

}  // namespace
}  // namespace tovrel
