// The processors a process may run on follow its affinity mask, not the machine's count.
#include "platform/processors.h"

#include <gtest/gtest.h>
#include <sched.h>

namespace tovrel::platform {
namespace {

// Restricts the calling thread to its first allowed processor while it lives, as `taskset -c N`
// would, and restores the mask it found.
class pinnedToOneProcessor {
 public:
  pinnedToOneProcessor() {
    CPU_ZERO(&saved_);
    ok_ = sched_getaffinity(0, sizeof saved_, &saved_) == 0;
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE && ok_; ++cpu) {
      if (!CPU_ISSET(cpu, &saved_)) continue;
      CPU_SET(cpu, &one);
      ok_ = sched_setaffinity(0, sizeof one, &one) == 0;
      return;
    }
  }
  ~pinnedToOneProcessor() {
    if (ok_) sched_setaffinity(0, sizeof saved_, &saved_);
  }
  bool ok() const { return ok_; }
  int saved() const { return CPU_COUNT(&saved_); }

 private:
  cpu_set_t saved_;
  bool ok_ = false;
};

TEST(platformUsableProcessors, followTheAffinityMask) {
  std::size_t unpinned = usableProcessors();
  {
    const pinnedToOneProcessor pinned;
    ASSERT_TRUE(pinned.ok());
    EXPECT_EQ(unpinned, std::size_t(pinned.saved()));
    EXPECT_EQ(usableProcessors(), 1u);
  }
  EXPECT_EQ(usableProcessors(), unpinned);
}

}  // namespace
}  // namespace tovrel::platform
