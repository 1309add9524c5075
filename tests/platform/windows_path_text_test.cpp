// The text rules of Windows paths: roots, trailing separators and the extended-length form.

#include "platform/windows_path_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovrel {
namespace {

// The tests write paths in ASCII; UTF-16 units are what the functions count.
std::u16string units(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }
std::string ascii(std::u16string_view text) { return std::string(text.begin(), text.end()); }

struct trailingCase {
  const char* path;
  const char* expected;
};

TEST(platformWindowsPathText, trailingSeparatorsGoButRootsStay) {
  const std::vector<trailingCase> cases = {
      {"C:\\dir\\plain.png\\", "C:\\dir\\plain.png"},
      {"C:\\dir\\plain.png/", "C:\\dir\\plain.png"},
      {"C:\\dir\\plain.png\\/\\", "C:\\dir\\plain.png"},
      {"C:\\dir\\plain.png", "C:\\dir\\plain.png"},
      {"C:\\", "C:\\"},
      {"C:/", "C:/"},
      {"C:", "C:"},
      {"\\", "\\"},
      {"\\\\server\\share\\", "\\\\server\\share\\"},
      {"\\\\server\\share\\dir\\", "\\\\server\\share\\dir"},
      {"\\\\server\\share", "\\\\server\\share"},
      {"\\\\?\\C:\\", "\\\\?\\C:\\"},
      {"\\\\?\\C:\\dir\\", "\\\\?\\C:\\dir"},
      {"\\\\?\\UNC\\server\\share\\", "\\\\?\\UNC\\server\\share\\"},
      {"\\\\?\\UNC\\server\\share\\x\\", "\\\\?\\UNC\\server\\share\\x"},
      {"\\\\?\\Volume{1234}\\", "\\\\?\\Volume{1234}\\"},
      {"\\\\.\\pipe\\name\\", "\\\\.\\pipe\\name"},
      {"", ""},
  };
  for (const trailingCase& c : cases) {
    EXPECT_EQ(ascii(withoutTrailingSeparators(units(c.path))), c.expected) << c.path;
  }
}

struct extendedCase {
  const char* name;
  std::string path;
  std::string expected;
};

TEST(platformWindowsPathText, longAbsolutePathsGetTheExtendedLengthPrefix) {
  // A path of exactly `length` characters under C:\ and under a network share.
  const auto onDrive = [](std::size_t length) { return "C:\\" + std::string(length - 3, 'd'); };
  const auto onShare = [](std::size_t length) {
    return "\\\\srv\\share\\" + std::string(length - 12, 'u');
  };
  const std::size_t limit = plainPathLimit;
  const std::vector<extendedCase> cases = {
      {"short drive path", "C:\\a\\b.png", "C:\\a\\b.png"},
      {"one below the limit", onDrive(limit - 1), onDrive(limit - 1)},
      {"at the limit", onDrive(limit), "\\\\?\\" + onDrive(limit)},
      {"beyond the limit", onDrive(400), "\\\\?\\" + onDrive(400)},
      {"network path below the limit", onShare(limit - 1), onShare(limit - 1)},
      {"network path at the limit", onShare(limit), "\\\\?\\UNC\\" + onShare(limit).substr(2)},
      {"slashes become backslashes", "C:/" + std::string(300, 's') + "/x",
       "\\\\?\\C:\\" + std::string(300, 's') + "\\x"},
      {"already extended", "\\\\?\\" + onDrive(400), "\\\\?\\" + onDrive(400)},
      {"device path", "\\\\.\\" + onDrive(400), "\\\\.\\" + onDrive(400)},
      {"relative to a drive's current directory", "C:" + std::string(300, 'r'),
       "C:" + std::string(300, 'r')},
      {"relative", std::string(300, 'r'), std::string(300, 'r')},
  };
  for (const extendedCase& c : cases) {
    EXPECT_EQ(ascii(extendedLengthPath(units(c.path))), c.expected) << c.name;
  }
}

TEST(platformWindowsPathText, theLimitCountsUtf16Units) {
  // 128 characters beyond the basic plane are 256 units: with the root, past the limit.
  std::u16string path = u"C:\\";
  for (int i = 0; i < 128; ++i) path += u"\U0001F600";
  path += u".png";
  EXPECT_EQ(extendedLengthPath(path), u"\\\\?\\" + path);
}

TEST(platformWindowsPathText, namedPipesAreKnownInEveryFormAndNamedAsTheWaitTakesThem) {
  const struct {
    const char* path;
    const char* expected;  // empty: no named pipe
  } cases[] = {
      {R"(\\.\pipe\shot)", R"(\\.\pipe\shot)"},
      {R"(\\?\pipe\shot)", R"(\\.\pipe\shot)"},
      {R"(\\.\PIPE\shot)", R"(\\.\pipe\shot)"},
      {"//./pipe/shot", R"(\\.\pipe\shot)"},
      {R"(\\.\pipe\a\b)", R"(\\.\pipe\a\b)"},
      {R"(\\localhost\pipe\shot)", R"(\\localhost\pipe\shot)"},
      {R"(\\server\Pipe\shot)", R"(\\server\pipe\shot)"},
      {R"(\\?\UNC\server\pipe\shot)", R"(\\server\pipe\shot)"},
      {R"(\\?\unc\server\pipe\shot)", R"(\\server\pipe\shot)"},
      {R"(\\.\pipe\)", ""},
      {R"(\\.\pipes\shot)", ""},
      {R"(\\server\share\pipe\shot)", ""},
      {R"(\\server\pipe)", ""},
      {R"(\\?\C:\pipe\shot)", ""},
      {R"(C:\pipe\shot)", ""},
      {R"(\pipe\shot)", ""},
      {R"(\\?\UNC\server)", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ascii(namedPipeWaitName(units(c.path))), c.expected) << c.path;
  }
}

}  // namespace
}  // namespace tovrel
