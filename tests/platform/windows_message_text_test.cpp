#include "platform/windows_message_text.h"

#include <gtest/gtest.h>

#include <string>

namespace tovrel {
namespace {

TEST(windowsMessageText, insertsAreWrittenAsTheNameGiven) {
  const struct {
    const char* message;
    const char* expected;
  } cases[] = {
      {"%1 is not a valid Win32 application.", "the file is not a valid Win32 application."},
      {"This version of %1 is not compatible with the version of Windows you're running.",
       "This version of the file is not compatible with the version of Windows you're running."},
      {"The %1 of %2!s! and %10", "The the file of the file and the file"},
      {"no inserts at all", "no inserts at all"},
      {"100% done, %% kept, %0 and %x stay, a last %",
       "100% done, %% kept, %0 and %x stay, a last %"},
      {"%1!unclosed", "the file!unclosed"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(withInsertsNamed(c.message, "the file"), c.expected) << c.message;
  }
}

}  // namespace
}  // namespace tovrel
