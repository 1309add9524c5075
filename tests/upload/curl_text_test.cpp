#include "upload/http/curl_text.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tovrel
