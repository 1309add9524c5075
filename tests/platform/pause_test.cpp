// A brief pause waits at least its span, whole seconds included.
#include "platform/pause.h"

#include <gtest/gtest.h>

#include <chrono>

namespace tovrel::platform {
namespace {

using std::chrono::microseconds;

microseconds timed(microseconds span) {
  const auto start = std::chrono::steady_clock::now();
  pauseBriefly(span);
  return std::chrono::duration_cast<microseconds>(std::chrono::steady_clock::now() - start);
}

TEST(pauseBriefly, WaitsAtLeastItsSpan) {
  for (const microseconds span : {microseconds(300), microseconds(1500), microseconds(1000000)}) {
    EXPECT_GE(timed(span), span) << span.count();
  }
}

}  // namespace
}  // namespace tovrel::platform
