#include "upload/reply/reply_decoder.h"

#include <gtest/gtest.h>
#include <utf8proc.h>

#include <optional>
#include <ostream>
#include <string>

namespace tovrel {
namespace {

using textMap = std::map<std::string, std::string>;

apiResult withCode(std::int64_t code, std::string msg = "") {
  apiResult record;
  record.Code = code;
  record.Msg = std::move(msg);
  return record;
}

apiResult withSrc(std::string src) {
  apiResult record;
  record.Src = std::move(src);
  return record;
}

apiResult withTpl(std::optional<textMap> tpl) {
  apiResult record;
  record.Tpl = std::move(tpl);
  return record;
}

}  // namespace

// Shows records field by field when an expectation fails.
void PrintTo(const apiResult& r, std::ostream* out) {
  *out << "{Code=" << r.Code << " Msg=" << r.Msg << " Filename=" << r.Filename
       << " Sender=" << r.Sender << " API=" << r.API << " Src=" << r.Src << " Tpl=";
  if (!r.Tpl) {
    *out << "none}";
    return;
  }
  *out << "{";
  for (const auto& [key, value] : *r.Tpl) *out << key << ":" << value << ",";
  *out << "}}";
}

namespace {

struct goodCase {
  std::string body;
  apiResult expected;
};

TEST(uploadReplyDecoder, decodesRecords) {
  apiResult full;
  full.Code = 0;
  full.Msg = "ok";
  full.Filename = "cat.png";
  full.Sender = "alice";
  full.API = "1.6.0";
  full.Src = "https://img.example/cat.png";
  full.Tpl = textMap{{"Markdown", "![cat](https://img.example/cat.png)"},
                     {"URL", "https://img.example/cat.png"}};

  apiResult folded;
  folded.Code = 3;
  folded.Src = "a";

  apiResult nulls = withSrc("a");
  nulls.Code = 7;

  const goodCase cases[] = {
      {R"({"code":0,"msg":"ok","filename":"cat.png","sender":"alice","api":"1.6.0",)"
       R"("src":"https://img.example/cat.png","tpl":{"URL":"https://img.example/cat.png",)"
       R"json("Markdown":"![cat](https://img.example/cat.png)"}})json",
       full},
      {R"({"code":500,"msg":"boom"})", withCode(500, "boom")},
      {"null", apiResult{}},
      {" \t\r\n null \n", apiResult{}},
      {"{}", apiResult{}},
      {R"({"code":-9223372036854775808})", withCode(std::numeric_limits<std::int64_t>::min())},
      {R"({"code":9223372036854775807})", withCode(std::numeric_limits<std::int64_t>::max())},
      {R"({"code":-0})", withCode(0)},
      // Keys that differ only in letter case; an exact match wins over a folded one.
      {R"({"SRC":"a","Code":3})", folded},
      {R"({"src":"a","SRC":"b"})", withSrc("b")},
      {R"({"SRC":"b","src":"a"})", withSrc("a")},
      {R"({"Src":"a"})", withSrc("a")},
      {"{\"\xc5\xbfrc\":\"a\"}", withSrc("a")},  // U+017F LATIN SMALL LETTER LONG S folds to s
      {"{\"\xef\xac\x81lename\":\"a\"}", apiResult{}},  // the ligature U+FB01 is not "fi"
      // The dotless U+0131 and the dotted U+0130 have no simple folding to a plain i.
      {"{\"f\xc4\xb1lename\":\"x\"}", apiResult{}},
      {"{\"f\xc4\xb0lename\":\"x\"}", apiResult{}},
      {R"({"srcs":"a","sr":"b","":"c"})", apiResult{}},
      // Later duplicates win; null leaves a field as it was.
      {R"({"src":"a","src":"b"})", withSrc("b")},
      {R"({"code":1,"code":2})", withCode(2)},
      {R"({"src":"a","src":null,"code":7,"code":null})", nulls},
      {R"({"msg":null})", apiResult{}},
      // Link texts: merged across duplicates, null values as empty text, empty object kept.
      {R"({"tpl":{"A":"1"},"tpl":{"B":"2","A":"3"}})", withTpl(textMap{{"A", "3"}, {"B", "2"}})},
      {R"({"tpl":{"A":null}})", withTpl(textMap{{"A", ""}})},
      {R"({"tpl":{"A":"1"},"tpl":{"A":null}})", withTpl(textMap{{"A", ""}})},
      {R"({"tpl":{"A":"1","A":"2"}})", withTpl(textMap{{"A", "2"}})},
      {R"({"tpl":{}})", withTpl(textMap{})},
      {R"({"tpl":null})", withTpl(std::nullopt)},
      {R"({"tpl":{"A":"1"},"tpl":null})", withTpl(std::nullopt)},
      {R"({"TPL":{"URL":"u"}})", withTpl(textMap{{"URL", "u"}})},
      // Unknown keys are ignored whatever they hold, however deep.
      {R"({"extra":[1,[2,{"code":"x","src":5}],{"a":{"b":[]}}],"src":"a","more":{"tpl":1}})",
       withSrc("a")},
      {R"({"x":true,"y":1.5,"z":"s","w":null,"v":{},"u":[],"src":"a"})", withSrc("a")},
      // Numbers beyond a double under keys that are skipped, also among other numbers.
      {R"({"size":1e999,"src":"s"})", withSrc("s")},
      {R"({"a":[1,-1E+400,2.5e-999,123456789012345678901234567890e300],"code":4})", withCode(4)},
      {R"({"a":"1e999","b":"\"1e999","code":5})", withCode(5)},
      {"{\"a\":2" + std::string(308, '0') + ",\"code\":6}", withCode(6)},  // 2e308 in digits
      {"{\"src\":\"caf\xc3\xa9 \\u00e9\\n\"}", withSrc("caf\xc3\xa9 \xc3\xa9\n")},
      // Text that is not UTF-8, and unpaired surrogate escapes, arrive as U+FFFD.
      {"{\"src\":\"a\xff"
       "b\xc3\"}",
       withSrc("a\xEF\xBF\xBD"
               "b\xEF\xBF\xBD")},
      {"{\"src\":\"\xed\xa0\x80\"}", withSrc("\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD")},
      {R"({"src":"\ud800x"})", withSrc("\xEF\xBF\xBDx")},
      {R"({"src":"\udc00\ud800"})", withSrc("\xEF\xBF\xBD\xEF\xBF\xBD")},
      {R"({"src":"\ud83d\ude00"})", withSrc("\xF0\x9F\x98\x80")},
      {R"({"src":"\\ud800"})", withSrc("\\ud800")},  // an escaped backslash, not an escape
      {R"({"tpl":{"\udfff":"\uD800"}})", withTpl(textMap{{"\xEF\xBF\xBD", "\xEF\xBF\xBD"}})},
  };
  for (const auto& c : cases) {
    const platform::result<apiResult> reply = decodeReply(c.body);
    EXPECT_TRUE(reply) << c.body << "\n" << reply.error;
    EXPECT_EQ(reply.value, c.expected) << c.body;
    EXPECT_TRUE(reply.error.empty()) << c.body;
  }
}

bool isValidUtf8(const std::string& text) {
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  for (std::size_t at = 0; at < text.size();) {
    utf8proc_int32_t codePoint = 0;
    const auto length =
        utf8proc_iterate(bytes + at, static_cast<utf8proc_ssize_t>(text.size() - at), &codePoint);
    if (length <= 0) return false;
    at += static_cast<std::size_t>(length);
  }
  return true;
}

using namespace std::string_literals;

struct badCase {
  std::string body;
  std::string errorPart;  // a piece the message must contain
};

TEST(uploadReplyDecoder, rejectsBadReplies) {
  const badCase cases[] = {
      {"", "empty"},
      {" \n\t ", "white space"},
      {"<html><body>502 Bad Gateway</body></html>", "parse error at line 1, column 1"},
      {"[]", "expected a JSON object, got an array"},
      {"1", "expected a JSON object, got a number"},
      {"-1.5", "expected a JSON object, got a number"},
      {"\"text\"", "expected a JSON object, got a string"},
      {"true", "expected a JSON object, got a boolean"},
      {R"({"code":"0"})", R"("code" must be an integer, got a string)"},
      {R"({"code":true})", R"("code" must be an integer, got a boolean)"},
      {R"({"code":{}})", R"("code" must be an integer, got an object)"},
      {R"({"code":[]})", R"("code" must be an integer, got an array)"},
      {R"({"code":1.0})", R"("code" must be a 64-bit integer, got 1.0)"},
      {R"({"code":1e2})", R"("code" must be a 64-bit integer, got 1e2)"},
      {R"({"code":9223372036854775808})", "got 9223372036854775808"},
      {R"({"code":-9223372036854775809})", "got -9223372036854775809"},
      {R"({"Code":"0"})", R"("Code" must be an integer)"},
      {R"({"msg":1})", R"("msg" must be a string, got a number)"},
      {R"({"filename":[]})", R"("filename" must be a string, got an array)"},
      {R"({"sender":{}})", R"("sender" must be a string, got an object)"},
      {R"({"api":false})", R"("api" must be a string, got a boolean)"},
      {R"({"src":5})", R"("src" must be a string, got a number)"},
      {R"({"tpl":{"URL":1}})", R"("tpl" value for "URL" must be a string, got a number)"},
      {R"({"tpl":{"A":{}}})", R"("tpl" value for "A" must be a string, got an object)"},
      {R"({"tpl":{"A":["x"]}})", R"(value for "A" must be a string, got an array)"},
      {R"({"tpl":[]})", R"("tpl" must be an object, got an array)"},
      {R"({"tpl":"x"})", R"("tpl" must be an object, got a string)"},
      {"{\"tpl\":{\"a\\nb\":1}}", R"(value for "a\nb")"},  // control characters stay escaped
      {R"({"a":1}x)", "expected end of input"},
      {"{} {}", "expected end of input"},
      {"null null", "expected end of input"},
      {R"({"src":"a")", "parse error"},
      {R"({"src":"a",})", "parse error"},
      {R"({'src':'a'})", "parse error"},
      {R"({"src":"a"} // note)", "parse error"},
      {"\xEF\xBB\xBF{\"code\":1}", "byte-order mark"},
      {"{\"src\":\"a\"\xff}", "parse error"},  // a stray byte outside a string stays an error
      {"\xc3(", "parse error"},
      // A raw NUL byte is invalid wherever it stands; the parser would end the input there.
      {"{\"code\":0}\0garbage"s, "line 1, column 11: a NUL byte"},
      {"{\"code\":0}\0"s, "NUL byte"},
      {"{\n\"a\":1}\0"s, "line 2, column 7: a NUL byte"},
      {"{\"src\":\"a\0b\"}"s, "NUL byte"},
      {"\0"s, "line 1, column 1: a NUL byte"},
      // A huge number where a field wants an integer, and one that is no JSON number at all.
      {R"({"code":1e999})", R"("code" must be a 64-bit integer, got 1e999)"},
      {R"({"code":-1e999})", "got -1e999"},
      {"{\"code\":2" + std::string(308, '0') + "}", "got 2000"},
      {"1e999", "expected a JSON object, got a number"},
      {R"({"x":1e999e5,"src":"a"})", "1e999"},
      {R"({"x":01e999,"src":"a"})", "parse error"},
      {R"({"x":1e999 x})", "parse error at line 1, column 12"},
      {"{\"extra\":[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]}", "parse error"},
  };
  for (const auto& c : cases) {
    const platform::result<apiResult> reply = decodeReply(c.body);
    EXPECT_FALSE(reply) << c.body;
    EXPECT_NE(reply.error.find(c.errorPart), std::string::npos)
        << c.body << "\n message: " << reply.error << "\n want part: " << c.errorPart;
    EXPECT_TRUE(reply.error.starts_with("invalid reply: ")) << reply.error;
    EXPECT_TRUE(isValidUtf8(reply.error)) << reply.error;
    EXPECT_EQ(reply.value, apiResult{}) << c.body;  // a failed decode hands back no half record
  }
}

// The failures found before the parser runs, and the decoder's own, each with its whole message.
TEST(uploadReplyDecoder, namesEachFailureExactly) {
  const badCase cases[] = {
      {"", "invalid reply: the body is empty"},
      {" \r\n\t", "invalid reply: the body holds only white space"},
      {"\xEF\xBB\xBF{}",
       "invalid reply: the body begins with a byte-order mark, which JSON does "
       "not allow"},
      {"{\n \"src\":\"a\0\"}"s,
       "invalid reply: parse error at line 2, column 10: a NUL byte, which JSON does not allow"},
      {"[]", "invalid reply: expected a JSON object, got an array"},
      {R"({"code":"0"})", R"(invalid reply: "code" must be an integer, got a string)"},
      {R"({"tpl":{"A":1}})",
       R"(invalid reply: "tpl" value for "A" must be a string, got a number)"},
  };
  for (const auto& c : cases) {
    const platform::result<apiResult> reply = decodeReply(c.body);
    EXPECT_FALSE(reply) << c.body;
    EXPECT_EQ(reply.error, c.errorPart) << c.body;
  }
}

TEST(uploadReplyDecoder, skipsDeeplyNestedUnknownValues) {
  const std::size_t depth = 100000;
  std::string body = R"({"deep":)";
  for (std::size_t i = 0; i < depth; ++i) body += i % 2 == 0 ? "[" : "{\"k\":";
  body += "null";
  for (std::size_t i = depth; i-- > 0;) body += i % 2 == 0 ? "]" : "}";
  body += R"(,"src":"a"})";
  const platform::result<apiResult> reply = decodeReply(body);
  EXPECT_TRUE(reply) << reply.error;
  EXPECT_EQ(reply.value, withSrc("a"));
}

}  // namespace
}  // namespace tovrel
