// printableAddress: what the address styles and the copy text make of a reply's address.

#include "base/address_text.h"

#include <gtest/gtest.h>

#include <string>

namespace tovrel {
namespace {

struct addressCase {
  const char* name;
  std::string address;
  std::string printed;
};

TEST(baseAddressText, encodesWhatATerminalOrEditorWouldActOn) {
  // The bytes of an encoded character are written one by one: U+2028 is E2 80 A8, hence %E2%80%A8.
  // C1 controls end at U+009F (C2 9F), so C2 A0 stays as it is. A percent sign is left alone, or
  // %20 would become %2520. Some literals are split before 2J because \x9b would take the 2 as
  // another hex digit.
  const addressCase cases[] = {
      {"plain", "https://img.example/a/b.png?x=1&y=2#top",
       "https://img.example/a/b.png?x=1&y=2#top"},
      {"empty", "", ""},
      {"already encoded", "http://h/a%20b%0A.png", "http://h/a%20b%0A.png"},
      {"blank, quotes and brackets", "http://h/a b\"c'<d>[e].png", "http://h/a b\"c'<d>[e].png"},
      {"beyond ASCII", "http://h/链接 ünïcode 😀.png", "http://h/链接 ünïcode 😀.png"},
      {"line feed", "http://h/one.png\nhttp://h/two.png", "http://h/one.png%0Ahttp://h/two.png"},
      {"carriage return and tab", "http://h/a\r\tb", "http://h/a%0D%09b"},
      {"title and clear sequences", "http://h/\x1b]0;owned\a\x1b[2J.png",
       "http://h/%1B]0;owned%07%1B[2J.png"},
      {"NUL and DEL", std::string("http://h/a\0b\x7f", 13), "http://h/a%00b%7F"},
      {"C1 controls",
       "http://h/\xc2\x80\xc2\x9b"
       "2J\xc2\x9f",
       "http://h/%C2%80%C2%9B2J%C2%9F"},
      {"first characters past C1", "http://h/\xc2\xa0\xc3\xa4", "http://h/\xc2\xa0\xc3\xa4"},
      {"line and paragraph separators", "http://h/a\u2028b\u2029c",
       "http://h/a%E2%80%A8b%E2%80%A9c"},
      {"bytes that are not UTF-8",
       "http://h/\x9b"
       "2J\xff\xe4\xb8.png",
       "http://h/%9B2J%FF%E4%B8.png"},
  };
  for (const addressCase& c : cases) {
    EXPECT_EQ(printableAddress(c.address), c.printed) << c.name;
    // Printing twice changes nothing more: the copy text builds on addresses printed once.
    EXPECT_EQ(printableAddress(c.printed), c.printed) << c.name;
  }
}

}  // namespace
}  // namespace tovrel
