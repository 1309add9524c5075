#include "upload/http/hop_end.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "upload/http/hop_verdict.h"

namespace tovrel {
namespace {

constexpr std::uint64_t bodyLength = 1000;
constexpr std::string_view record = R"({"code":0,"msg":"ok","src":"https://img.example/cat.png"})";
const std::string where = "POST https://up.example/api/upload";

// A hop whose whole reply came over HTTP/2 while the whole body had gone out: each case
// changes what it needs.
struct hop {
  hopRequest request;
  hopReply reply;
  endFacts facts;
  connectionGoaways goaways;

  hop() {
    request.url = "https://up.example/api/upload";
    answer({"HTTP/2 200", "content-type: application/json",
            "content-length: " + std::to_string(record.size()), ""},
           record);
    facts.status = 200;
    facts.http2 = true;
    facts.sent = bodyLength;
    reply.attempt.onHttp2 = true;
  }

  // The reply's head lines and as much of its body as came.
  void answer(std::initializer_list<std::string> lines, std::string_view body) {
    reply.reply = replyState{};
    for (const std::string& line : lines) takeHeaderLine(reply.reply.head, line);
    reply.reply.body = body;
    reply.reply.received = body.size();
  }
  // The record in chunks over HTTP/1.1, with its last chunk when `ended`, while only some of
  // the body had gone out.
  void answerInChunks(bool ended) {
    answer({"HTTP/1.1 200 OK", "Content-Type: application/json", "Transfer-Encoding: chunked", ""},
           record);
    std::string data;
    unchunk(reply.reply.chunks, ended ? "0\r\n\r\n" : "5\r\n", data);
    facts.http2 = false;
    reply.attempt.onHttp2 = false;
    facts.sent = 10;
  }
  // A 307 to `location` that came whole while only some of the body had gone out, so that the
  // transfer was ended by tovrel, not by libcurl, which names no address then.
  void redirectedOnceWhole(const std::string& location) {
    answer({"HTTP/2 307", "location: " + location, "content-length: 0", ""}, "");
    facts.status = 307;
    facts.sent = 10;
    fail(CURLE_WRITE_ERROR);
  }
  void fail(CURLcode code, std::string text = "") {
    facts.code = code;
    facts.curlText = std::move(text);
  }
  void noReply() {
    reply.reply = replyState{};
    facts.status = 0;
  }
  // The whole body went out on stream `stream` of connection 5, whose GOAWAY named
  // `lastStream`, and libcurl failed the transfer as an error of the framing layer.
  void failAfterGoaway(std::uint32_t stream, std::uint32_t lastStream) {
    noReply();
    reply.attempt.stream = http2StreamPlace{5, stream};
    noteGoaway(goaways, 5, lastStream);
    fail(CURLE_HTTP2);
  }
};

struct endCase {
  const char* name;
  void (*arrange)(hop&);
  // A failure when set: its diagnostic, whole or (with `partOnly`) some of it.
  std::string failure;
  hopEnd::kind what = hopEnd::kind::replied;
  bool alone = false;     // with `resent`
  std::string next = "";  // with `redirected`
  bool partOnly = false;
  std::string never = "";  // a text the failure must not hold
};

TEST(uploadHopEnd, readsTheEndOfAHop) {
  const endCase cases[] = {
      {"a whole reply gives its record", [](hop&) {}, ""},
      {"a whole HTTP/2 reply, then the stream reset under the body",
       [](hop& h) {
         h.fail(CURLE_HTTP2_STREAM);
         h.facts.sent = 10;
       },
       ""},
      {"a whole HTTP/1.1 reply, then the connection closed under the body",
       [](hop& h) {
         h.facts.http2 = false;
         h.reply.attempt.onHttp2 = false;
         h.fail(CURLE_SEND_ERROR, "Send failure: Broken pipe");
         h.facts.sent = 10;
       },
       ""},
      {"a whole HTTP/1.1 reply in chunks, then the connection closed under the body",
       [](hop& h) {
         h.answerInChunks(true);
         h.fail(CURLE_SEND_ERROR, "Send failure: Broken pipe");
       },
       ""},
      {"an HTTP/1.1 reply in chunks cut short as the connection closed under the body",
       [](hop& h) {
         h.answerInChunks(false);
         h.fail(CURLE_SEND_ERROR, "Send failure: Broken pipe");
       },
       "", hopEnd::kind::resent, true},
      {"a reply too large", [](hop& h) { h.reply.tooLarge = true; },
       where + ": reply larger than 8 MiB"},
      {"a reply that cannot be read",
       [](hop& h) {
         h.reply.unreadable = "the gzip stream is corrupt";
         h.fail(CURLE_WRITE_ERROR);
       },
       where + ": reading the reply failed: the gzip stream is corrupt"},
      {"the stream refused too often",
       [](hop& h) {
         h.noReply();
         h.request.refusedResends = 4;
         h.reply.streamsRefused = true;
         h.fail(CURLE_ABORTED_BY_CALLBACK);
       },
       where + ": the server refused the request's HTTP/2 stream (REFUSED_STREAM) 5 times "
               "without processing it"},
      {"a resend of what may have been stored",
       [](hop& h) {
         h.noReply();
         h.reply.resendRefused = true;
         h.fail(CURLE_ABORTED_BY_CALLBACK);
       },
       where + ": the connection broke after the request went out and before any reply came; "
               "it is not sent again, as the server may have stored it already"},
      {"the stream refused unprocessed starts the hop again",
       [](hop& h) {
         h.noReply();
         h.reply.streamRefused = true;
         h.fail(CURLE_ABORTED_BY_CALLBACK);
       },
       "", hopEnd::kind::resent, false},
      {
          "the proxy asks for a password",
          [](hop& h) {
            h.request.proxy = "http://proxy.example:3128";
            h.answer({"HTTP/1.1 407 Proxy Authentication Required", ""}, "");
            h.facts.status = 407;
            h.fail(CURLE_RECV_ERROR);
          },
          where + ": the proxy http://proxy.example:3128 refused the request: HTTP 407 Proxy "
                  "Authentication Required (it asks for a user name and password)",
      },
      {
          "the proxy's reason phrase holds a terminal control",
          [](hop& h) {
            h.request.proxy = "http://proxy.example:3128";
            h.answer({"HTTP/1.1 407 Sign\x1b]0;x\x07 in", ""}, "");
            h.facts.status = 407;
            h.fail(CURLE_RECV_ERROR);
          },
          where + ": the proxy http://proxy.example:3128 refused the request: HTTP 407 "
                  "Sign\xEF\xBF\xBD]0;x\xEF\xBF\xBD in (it asks for a user name and password)",
      },
      {"the time limit ran out before the reply was whole",
       [](hop& h) {
         h.reply.reply.received = 3;
         h.fail(CURLE_OPERATION_TIMEDOUT, "Operation timed out after 10000 milliseconds");
       },
       where + ": the 10-second time limit for the upload ran out"},
      {"a header line beyond libcurl's buffer",
       [](hop& h) {
         h.noReply();
         h.fail(CURLE_OUT_OF_MEMORY);
       },
       where + ": the reply's header is too large: one of its lines is longer than the 100 KiB "
               "the HTTP client accepts"},
      {"a header line beyond libcurl's buffer after the proxy's CONNECT answer",
       [](hop& h) {
         h.request.proxy = "http://proxy.example:3128";
         h.answer({"HTTP/1.1 200 Connection established", ""}, "");
         h.facts.status = 0;
         h.facts.tunnelStatus = 200;
         h.fail(CURLE_OUT_OF_MEMORY);
       },
       where + ": the reply's header is too large: one of its lines is longer than the 100 KiB "
               "the HTTP client accepts"},
      {"a reply cut short names the status that came",
       [](hop& h) {
         h.facts.http2 = false;
         h.reply.attempt.onHttp2 = false;
         h.answer({"HTTP/1.1 404 Not Found", "content-length: 100", ""}, "short");
         h.facts.status = 404;
         h.fail(CURLE_PARTIAL_FILE, "transfer closed with 95 bytes remaining to read\n");
       },
       where + ": transfer closed with 95 bytes remaining to read (after the reply's head, HTTP "
               "404 Not Found, had come)"},
      {"a proxy's CONNECT head is no reply of the hop's",
       [](hop& h) {
         h.request.proxy = "http://proxy.example:3128";
         h.answer({"HTTP/1.1 200 Connection established", ""}, "");
         h.facts.status = 0;
         h.facts.tunnelStatus = 200;
         h.fail(CURLE_RECV_ERROR, "Recv failure: Connection reset by peer");
       },
       where + ": Recv failure: Connection reset by peer"},
      {"without libcurl's text, its code's",
       [](hop& h) {
         h.noReply();
         h.fail(CURLE_COULDNT_RESOLVE_HOST);
       },
       where + ": " + curl_easy_strerror(CURLE_COULDNT_RESOLVE_HOST)},
      {"libcurl's text without the address's password",
       [](hop& h) {
         h.request.url = "https://user:secret@up.example/api/upload";
         h.noReply();
         h.fail(CURLE_URL_MALFORMAT, "bad https://user:secret@up.example/api/upload");
       },
       "POST https://user@up.example/api/upload: bad https://user@up.example/api/upload",
       hopEnd::kind::replied, false, "", false, "secret"},
      {"a socket refused for want of descriptors, as the system said",
       [](hop& h) {
         h.noReply();
         h.facts.osError = EMFILE;
         h.fail(CURLE_COULDNT_CONNECT, "Failed to connect to up.example port 443");
       },
       where + ": Failed to connect to up.example port 443: too many open files"},
      {"a socket refused for want of descriptors, as the socket callback saw",
       [](hop& h) {
         h.noReply();
         h.reply.outOfDescriptors = true;
         h.fail(CURLE_COULDNT_CONNECT, "Failed to connect to up.example port 443");
       },
       where + ": Failed to connect to up.example port 443: too many open files"},
      {
          "the proxy could not be reached",
          [](hop& h) {
            h.request.proxy = "http://proxy.example:3128";
            h.noReply();
            h.fail(CURLE_COULDNT_CONNECT, "Failed to connect to proxy.example port 3128");
          },
          where + ": connecting to the proxy http://proxy.example:3128 failed: Failed to connect "
                  "to proxy.example port 3128",
      },
      {"the proxy refused the tunnel",
       [](hop& h) {
         h.request.proxy = "http://proxy.example:3128";
         h.noReply();
         h.facts.tunnelStatus = 403;
         h.fail(CURLE_RECV_ERROR, "CONNECT tunnel failed, response 403");
       },
       "connecting to the proxy ", hopEnd::kind::replied, false, "", true},
      {"a TLS failure past the proxy's tunnel is the server's",
       [](hop& h) {
         h.request.proxy = "https://proxy.example:3129";
         h.noReply();
         h.facts.tunnelStatus = 200;
         h.fail(CURLE_PEER_FAILED_VERIFICATION, "SSL certificate problem");
       },
       where + ": SSL certificate problem"},
      {"a TLS failure before any tunnel is the proxy's",
       [](hop& h) {
         h.request.proxy = "https://proxy.example:3129";
         h.noReply();
         h.fail(CURLE_PEER_FAILED_VERIFICATION, "SSL certificate problem");
       },
       "connecting to the proxy ", hopEnd::kind::replied, false, "", true},
      {"an HTTP/2 stream closed under the body goes out again alone",
       [](hop& h) {
         h.noReply();
         h.facts.sent = 100;
         h.reply.attempt.streamClosed = true;
         h.fail(CURLE_HTTP2_STREAM);
       },
       "", hopEnd::kind::resent, true},
      {"an HTTP/2 stream closed under the body too often",
       [](hop& h) {
         h.noReply();
         h.facts.sent = 100;
         h.request.closedResends = maxClosedStreamResends;
         h.reply.attempt.streamClosed = true;
         h.fail(CURLE_HTTP2_STREAM);
       },
       where + ": the server ended the request before it had read the whole body, and no reply "
               "of it came through (6 times)"},
      {"an HTTP/1.1 connection closed under the body goes out again alone",
       [](hop& h) {
         h.noReply();
         h.facts.http2 = false;
         h.reply.attempt.onHttp2 = false;
         h.facts.sent = 100;
         h.fail(CURLE_SEND_ERROR, "Send failure: Broken pipe");
       },
       "", hopEnd::kind::resent, true},
      {"a stream closed under the body on a new connection, the text the dead one's, goes out "
       "again alone",
       [](hop& h) {
         h.noReply();
         h.facts.sent = 100;
         h.reply.attempt.streamClosed = true;
         h.fail(CURLE_HTTP2_STREAM, "Send failure: Broken pipe");
       },
       "", hopEnd::kind::resent, true},
      {"a connection reset under the body, before the reply's body came, goes out again alone",
       [](hop& h) {
         h.answer({"HTTP/2 307", "location: /direct/api/upload", "content-length: 291", ""}, "");
         h.facts.status = 307;
         h.facts.sent = 100;
         h.fail(CURLE_RECV_ERROR,
                "SSL_write() error: error:0A00007F:SSL routines::bad write retry");
       },
       "", hopEnd::kind::resent, true},
      {"a proxy that refused the tunnel before the body went out is named, not resent",
       [](hop& h) {
         h.request.proxy = "http://proxy.example:3128";
         h.noReply();
         h.facts.sent = 0;
         h.facts.tunnelStatus = 403;
         h.fail(CURLE_RECV_ERROR, "CONNECT tunnel failed, response 403");
       },
       "connecting to the proxy http://proxy.example:3128 failed: ", hopEnd::kind::replied, false,
       "", true},
      {"a stream above its connection's GOAWAY starts the hop again",
       [](hop& h) { h.failAfterGoaway(201, 199); }, "", hopEnd::kind::resent, false},
      {"a stream above its connection's GOAWAY refused too often",
       [](hop& h) {
         h.failAfterGoaway(201, 199);
         h.request.refusedResends = maxRefusedResends;
       },
       where + ": the server refused the request's HTTP/2 stream (REFUSED_STREAM) 5 times "
               "without processing it"},
      {"the GOAWAY's last stream itself may have been stored",
       [](hop& h) { h.failAfterGoaway(199, 199); }, where + ": Error in the HTTP2 framing layer"},
      {"a stream below the GOAWAY's last stream may have been stored",
       [](hop& h) { h.failAfterGoaway(3, 199); }, where + ": Error in the HTTP2 framing layer"},
      {"a GOAWAY on another connection says nothing of the stream",
       [](hop& h) {
         h.failAfterGoaway(201, 199);
         h.reply.attempt.stream->connection = 6;
       },
       where + ": Error in the HTTP2 framing layer"},
      {"a stream libcurl did not place may have been stored",
       [](hop& h) {
         h.failAfterGoaway(201, 199);
         h.reply.attempt.stream.reset();
       },
       where + ": Error in the HTTP2 framing layer"},
      {"a hop on a connection of its own counts its connections apart",
       [](hop& h) {
         h.failAfterGoaway(201, 199);
         h.request.alone = true;
       },
       where + ": Error in the HTTP2 framing layer"},
      {"a GET's stream closed has no body left to blame",
       [](hop& h) {
         h.request.post = false;
         h.noReply();
         h.facts.sent = 0;
         h.reply.attempt.streamClosed = true;
         h.fail(CURLE_HTTP2_STREAM, "");
       },
       "GET https://up.example/api/upload: ", hopEnd::kind::replied, false, "", true},
      {"a redirect libcurl resolved",
       [](hop& h) {
         h.answer({"HTTP/2 302", "location: /elsewhere", ""}, "");
         h.facts.status = 302;
         h.facts.redirectUrl = "https://other.example/api";
       },
       "", hopEnd::kind::redirected, false, "https://other.example/api"},
      {"a redirect stopped once whole goes by its Location",
       [](hop& h) { h.redirectedOnceWhole("/v2/upload?x=1"); }, "", hopEnd::kind::redirected, false,
       "https://up.example/v2/upload?x=1"},
      {"a redirect stopped once whole goes by its Location, blanks and all",
       [](hop& h) { h.redirectedOnceWhole("https://up.example/v 2/up load"); }, "",
       hopEnd::kind::redirected, false, "https://up.example/v%202/up%20load"},
      {"a redirect stopped once whole keeps what its Location had encoded",
       [](hop& h) { h.redirectedOnceWhole("/a%20b?q=%2F"); }, "", hopEnd::kind::redirected, false,
       "https://up.example/a%20b?q=%2F"},
      {"a redirect status without an address is the reply",
       [](hop& h) {
         h.answer({"HTTP/2 301", "content-length: " + std::to_string(record.size()), ""}, record);
         h.facts.status = 301;
       },
       ""},
      {"a reply that is no record",
       [](hop& h) {
         h.answer({"HTTP/2 502", "content-type: text/html", "content-length: 15", ""},
                  "<html>bad</html");
         h.facts.status = 502;
       },
       where + ": ", hopEnd::kind::replied, false, "", true},
  };
  for (const endCase& c : cases) {
    SCOPED_TRACE(c.name);
    hop h;
    c.arrange(h);
    const platform::result<hopEnd> end =
        judgeEndOfHop(h.request, h.reply, bodyLength, h.facts, h.goaways);
    if (!c.failure.empty()) {
      ASSERT_FALSE(end) << "no failure";
      if (c.partOnly) {
        EXPECT_NE(end.error.find(c.failure), std::string::npos) << end.error;
      } else {
        EXPECT_EQ(end.error, c.failure);
      }
      if (!c.never.empty()) {
        EXPECT_EQ(end.error.find(c.never), std::string::npos) << end.error;
      }
      continue;
    }
    ASSERT_TRUE(end) << end.error;
    EXPECT_EQ(end.value.what, c.what);
    if (c.what == hopEnd::kind::resent) {
      EXPECT_EQ(end.value.alone, c.alone);
    }
    if (c.what == hopEnd::kind::redirected) {
      EXPECT_EQ(end.value.next, c.next);
      EXPECT_EQ(end.value.status, h.facts.status);
    }
    if (c.what == hopEnd::kind::replied) {
      EXPECT_EQ(end.value.record.Src, "https://img.example/cat.png");
    }
  }
}

}  // namespace
}  // namespace tovrel
