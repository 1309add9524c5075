// How a run is spread over lanes: a few lanes only for batches with bytes enough to keep their
// senders busy, never more than the descriptors allow, and chunk buffers within their budget.
#include "upload/lane_plan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "upload/exchange_budget.h"

namespace tovrel {
namespace {

constexpr std::uint64_t MiB = 1024 * 1024;

TEST(uploadLanePlan, lanesFollowTheBytesTheFilesAndTheCores) {
  struct planCase {
    const char* name;
    std::size_t files;
    std::uint64_t bytes;
    std::size_t cores;
    std::size_t descriptors;
    std::size_t lanes;
  };
  const planCase cases[] = {
      {"one small file", 1, 100, 16, 1024, 1},
      {"one large file", 1, 200 * MiB, 16, 1024, 1},
      {"many small files", 50, 2 * MiB, 16, 1024, 1},
      {"bytes for two lanes", 50, 8 * MiB, 16, 1024, 2},
      {"a large batch", 300, 600 * MiB, 16, 1024, mostLanes},
      {"two files", 2, 600 * MiB, 16, 1024, 2},
      {"two cores", 300, 600 * MiB, 2, 1024, 1},
      {"four cores", 300, 600 * MiB, 4, 1024, 2},
      {"few descriptors", 300, 600 * MiB, 16, 40, 1},
      {"no files", 0, 0, 16, 1024, 1},
  };
  for (const planCase& c : cases) {
    const lanePlan plan = planLanes(c.files, c.bytes, c.cores, c.descriptors);
    EXPECT_EQ(plan.lanes, c.lanes) << c.name;
    EXPECT_GE(plan.workersPerLane, 1u) << c.name;
    EXPECT_GE(plan.openPerLane, 1u) << c.name;
    // Together the lanes hold no more exchanges open than the descriptors allow, and each
    // lane's exchanges fit on one HTTP/2 connection.
    EXPECT_LE(plan.lanes * plan.openPerLane,
              exchangesAtOnce(c.descriptors, plan.lanes * plan.workersPerLane))
        << c.name;
    EXPECT_LE(plan.openPerLane, streamsPerConnection) << c.name;
    // Open exchanges hold their whole ring, those prepared ahead one buffer each.
    EXPECT_LE(plan.chunkSize * plan.ringSize *
                  std::min<std::size_t>(std::max<std::size_t>(c.files, 1), streamsPerConnection),
              10 * MiB)
        << c.name;
  }
}

TEST(uploadLanePlan, lanesTheUserAsksForReplaceTheBytesAndCores) {
  EXPECT_EQ(planLanes(30, 100, 2, 1024, 4).lanes, 4u);
  EXPECT_EQ(planLanes(3, 100, 64, 1024, 8).lanes, 3u) << "at most one lane per file";
  EXPECT_EQ(planLanes(300, 600 * MiB, 16, 40, 8).lanes, 1u) << "too few descriptors";
  EXPECT_EQ(planLanes(300, 600 * MiB, 16, 1024, 1).lanes, 1u);

  struct valueCase {
    const char* value;
    std::optional<std::size_t> lanes;
  };
  const valueCase values[] = {
      {"1", 1},
      {"4", 4},
      {"16", 16},
      {"04", 4},
      {"0", std::nullopt},
      {"17", std::nullopt},
      {"", std::nullopt},
      {"x", std::nullopt},
      {"4 ", std::nullopt},
      {"+4", std::nullopt},
      {"-1", std::nullopt},
      {"999", std::nullopt},
  };
  for (const valueCase& c : values) EXPECT_EQ(askedLanesFrom(c.value), c.lanes) << c.value;
}

TEST(uploadLanePlan, workersFeedEveryLaneAndALoneBodyGetsSeveral) {
  // One body of a run is encoded by several workers side by side, one per span buffer.
  const lanePlan alone = planLanes(1, 200 * MiB, 16, 1024);
  EXPECT_EQ(alone.workersPerLane, alone.ringSize);
  EXPECT_GE(alone.ringSize, 3u);
  // With several bodies there is one worker more than may count at once, even on one core.
  EXPECT_GE(planLanes(2, 100, 1, 1024).workersPerLane, 2u);
  const lanePlan batch = planLanes(300, 600 * MiB, 16, 1024);
  EXPECT_LE(batch.lanes * batch.workersPerLane, 16u + batch.lanes);
}

}  // namespace
}  // namespace tovrel
