#include "upload/http/curl_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <utility>

namespace tovrel {
namespace {

struct textCase {
  const char* line;
  bool opensStream;
  bool findsClosed;
};

TEST(uploadCurlText, readsLibcurlsNotesOnHttp2Streams) {
  const textCase cases[] = {
      {"Using Stream ID: 1 (easy handle 0x55d0c8a0)\n", true, false},
      {"Using Stream ID: 7cf (easy handle 0x7f00)", true, false},
      {"stream 5 closed\n", false, true},
      {"stream 2147483647 closed", false, true},
      {"stream  closed\n", false, false},
      {"stream 5 closed cleanly\n", false, false},
      {"HTTP/2 stream 5 was reset\n", false, false},
      {"upstream 5 closed\n", false, false},
      {"Closing connection 0\n", false, false},
      {"", false, false},
  };
  for (const textCase& c : cases) {
    EXPECT_EQ(opensHttp2Stream(c.line), c.opensStream) << c.line;
    EXPECT_EQ(findsHttp2StreamClosed(c.line), c.findsClosed) << c.line;
  }
}

TEST(uploadCurlText, tellsAConnectionsFailureFromAStreamsEnd) {
  const std::pair<const char*, bool> cases[] = {
      {"Send failure: Broken pipe", true},
      {"Send failure: Connection reset by peer", true},
      {"Recv failure: Connection reset by peer", true},
      {"SSL_write() error: error:0A00007F:SSL routines::bad write retry", true},
      {"OpenSSL SSL_write: Broken pipe, errno 32", true},
      {"OpenSSL SSL_read: SSL_ERROR_SYSCALL, errno 0", true},
      {"HTTP/2 stream 3 was not closed cleanly: PROTOCOL_ERROR (err 1)", false},
      {"HTTP/2 stream 3 was closed cleanly, but before getting all response header fields, "
       "treated as error",
       false},
      {"Failed to connect to 127.0.0.1 port 8443: Connection refused", false},
      {"", false},
  };
  for (const auto& [text, connection] : cases) {
    EXPECT_EQ(isConnectionFailureText(text), connection) << text;
  }
}

// Each line as libcurl 7.88 writes it, and near misses that must tell nothing.
struct placeCase {
  const char* line;
  std::optional<std::uint32_t> stream;
  std::optional<long> connection;
  std::optional<std::uint32_t> goawayLast;
};

TEST(uploadCurlText, readsWhereAStreamWentAndWhatAGoawaySaid) {
  const placeCase cases[] = {
      {"Using Stream ID: 201 (easy handle 0x55d0c8a0)\n", 201, {}, {}},
      {"Using Stream ID: 2147483647 (easy handle 0x1)", 2147483647u, {}, {}},
      // The id is written in decimal; nothing else is taken for one.
      {"Using Stream ID: c9 (easy handle 0x1)\n", {}, {}, {}},
      {"Using Stream ID: 201\n", {}, {}, {}},
      {"Using Stream ID: 99999999999 (easy handle 0x1)\n", {}, {}, {}},
      {"Re-using existing connection #12 with host 127.0.0.1\n", {}, 12, {}},
      {"Re-using existing connection #0 with proxy proxy.example\n", {}, 0, {}},
      {"Re-using existing connection #x with host up.example\n", {}, {}, {}},
      {"Connected to 127.0.0.1 (127.0.0.1) port 8443 (#3)\n", {}, 3, {}},
      {"Connected to up (#7).example (10.0.0.1) port 443 (#41)", {}, 41, {}},
      {"Connected to up.example (10.0.0.1) port 443\n", {}, {}, {}},
      {"Connected to up.example (10.0.0.1) port 443 (#)\n", {}, {}, {}},
      {"Connection #3 to host 127.0.0.1 left intact\n", {}, {}, {}},
      {"recveived GOAWAY, error=0, last_stream=199\n", {}, {}, 199},
      {"received GOAWAY, error=0, last_stream=2147483647", {}, {}, 2147483647u},
      {"recveived GOAWAY, error=2, last_stream=0\n", {}, {}, 0},
      {"recveived GOAWAY, error=0, last_stream=\n", {}, {}, {}},
      {"recveived GOAWAY, error=0\n", {}, {}, {}},
      {"Connection closed: GOAWAY received, last_stream=199\n", {}, {}, {}},
      {"", {}, {}, {}},
  };
  for (const placeCase& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(openedHttp2Stream(c.line), c.stream);
    EXPECT_EQ(connectionInUse(c.line), c.connection);
    EXPECT_EQ(goawayLastStream(c.line), c.goawayLast);
  }
}

}  // namespace
}  // namespace tovrel
