// withEncodedTarget: bytes a request target may not hold are percent-encoded, all others kept.

#include "upload/http/request_target.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "test_support.h"

namespace tovrel {
namespace {

using testing::caseName;

struct targetCase {
  // Becomes part of the test's name through caseName, and GoogleTest takes only letters, digits
  // and underscores there, hence no blanks.
  std::string name;
  std::string url;
  std::string sent;
};

// Failures name the case instead of dumping its bytes.
void PrintTo(const targetCase& c, std::ostream* out) { *out << c.name; }

class uploadRequestTarget : public ::testing::TestWithParam<targetCase> {};

TEST_P(uploadRequestTarget, encodes) {
  EXPECT_EQ(withEncodedTarget(GetParam().url), GetParam().sent) << GetParam().url;
}

// A URL may pass through the encoder more than once. The lone percent of "100%" becomes "%25",
// which the second pass must see as an escape and leave alone, or it would grow to "%2525".
TEST_P(uploadRequestTarget, encodingTwiceChangesNothing) {
  const std::string once = withEncodedTarget(GetParam().url);
  EXPECT_EQ(withEncodedTarget(once), once);
}

// A percent sign is encoded unless two hex digits follow, so "%g1" becomes "%25g1". Only the first
// hash starts the fragment; a second becomes "%23". The control byte literal is split after \x01
// because the following c would otherwise be read as another hex digit, and its 15 counts the
// bytes of the joined text.
INSTANTIATE_TEST_SUITE_P(
    encoded, uploadRequestTarget,
    ::testing::Values(
        targetCase{"blank", "http://host:8080/my images/api/upload",
                   "http://host:8080/my%20images/api/upload"},
        targetCase{"quotesAndBrackets", "http://h/a\"b<c>d`e{f}g|h\\i^j[k]",
                   "http://h/a%22b%3Cc%3Ed%60e%7Bf%7Dg%7Ch%5Ci%5Ej%5Bk%5D"},
        targetCase{"controlBytes",
                   std::string("http://h/a\tb\x01"
                               "c\x7f",
                               15),
                   "http://h/a%09b%01c%7F"},
        targetCase{"nonAscii", "http://h/bilder/\xc3\xbc.png", "http://h/bilder/%C3%BC.png"},
        targetCase{"loneOrShortPercent", "http://h/100%/a%2/b%g1/c%",
                   "http://h/100%25/a%252/b%25g1/c%25"},
        targetCase{"query", "http://h/up?name=a b&x=\"y\"", "http://h/up?name=a%20b&x=%22y%22"},
        targetCase{"secondHashInFragment", "http://h/a#b#c d", "http://h/a#b%23c%20d"},
        targetCase{"queryWithoutPath", "http://h?a b", "http://h?a%20b"}),
    caseName);

// Escapes keep the case of their hex digits. Blanks and brackets before the path belong to the
// authority and stay, while the blank after it is encoded. Without a scheme nothing is touched,
// not even a blank.
INSTANTIATE_TEST_SUITE_P(
    kept, uploadRequestTarget,
    ::testing::Values(
        targetCase{"plain", "http://host:8080/api/upload", "http://host:8080/api/upload"},
        targetCase{"existingEscapes", "http://h/a%20b/%2F%c3%BC", "http://h/a%20b/%2F%c3%BC"},
        targetCase{"everyAllowedMark", "http://h/-._~!$&'()*+,;=:@/?q=/?:@",
                   "http://h/-._~!$&'()*+,;=:@/?q=/?:@"},
        targetCase{"authorityUntouched", "http://us er:p w@[::1]:80/a b",
                   "http://us er:p w@[::1]:80/a%20b"},
        targetCase{"noPath", "https://host:8443", "https://host:8443"},
        targetCase{"noScheme", "host/my images", "host/my images"}, targetCase{"empty", "", ""}),
    caseName);

}  // namespace
}  // namespace tovrel
