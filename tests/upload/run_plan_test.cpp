// How a run is sized: a few lanes only for batches with bytes enough to keep their senders busy,
// never more than the descriptors allow, span buffers within their budget, and a number of
// threads that is bounded by the cores and lanes, however many and large the files.
#include "upload/run/run_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

namespace tovrel {
namespace {

constexpr std::uint64_t MiB = 1024 * 1024;
constexpr std::uint64_t GiB = 1024 * MiB;

TEST(uploadRunPlan, lanesFollowTheBytesTheFilesAndTheCores) {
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
    const runPlan plan = planRun(c.files, c.bytes, c.cores, c.descriptors);
    EXPECT_EQ(plan.lanes, c.lanes) << c.name;
    EXPECT_GE(plan.workers.threads, 1u) << c.name;
    EXPECT_GE(plan.openPerLane, 1u) << c.name;
    EXPECT_EQ(plan.preparedPerLane, 2 * plan.openPerLane) << c.name;
    // Together the lanes hold no more exchanges open than the descriptors allow, and each
    // lane's exchanges fit on one HTTP/2 connection.
    EXPECT_LE(plan.lanes * plan.openPerLane,
              exchangesAtOnce(c.descriptors, plan.lanes * plan.workers.threads))
        << c.name;
    EXPECT_LE(plan.openPerLane, streamsPerConnection) << c.name;
    // Open exchanges hold their whole ring, those prepared ahead one buffer each: a few
    // megabytes for many bodies, a deeper ring of large spans for a lane's lone body.
    const std::size_t bodies =
        std::min<std::size_t>(std::max<std::size_t>(c.files, 1), streamsPerConnection);
    EXPECT_LE(plan.workers.spanBuffer * plan.workers.ringSize * bodies,
              bodies <= plan.lanes ? 32 * MiB : 10 * MiB)
        << c.name;
  }
}

TEST(uploadRunPlan, lanesTheUserAsksForReplaceTheBytesAndCores) {
  EXPECT_EQ(planRun(30, 100, 2, 1024, 4).lanes, 4u);
  EXPECT_EQ(planRun(3, 100, 64, 1024, 8).lanes, 3u) << "at most one lane per file";
  EXPECT_EQ(planRun(300, 600 * MiB, 16, 40, 8).lanes, 1u) << "too few descriptors";
  EXPECT_EQ(planRun(300, 600 * MiB, 16, 1024, 1).lanes, 1u);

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

// A lane's lone body gets two workers (one where the sending thread would share its only
// other core), large spans in a deep ring, and wake-ups only for half a ring at a time; many
// bodies get small spans, a worker per core and a wake-up for every span.
TEST(uploadRunPlan, workersFeedEveryLaneAndALoneBodyIsRefilledInBatches) {
  struct sizingCase {
    const char* name;
    std::size_t files;
    std::uint64_t bytes;
    std::size_t cores;
    std::size_t workers;
    std::size_t ringSize;
    std::size_t wakeBatch;
  };
  const sizingCase cases[] = {
      {"one large file", 1, 200 * MiB, 16, 2, 8, 4},
      {"one large file, four cores", 1, 200 * MiB, 4, 2, 8, 4},
      {"one large file, two cores", 1, 200 * MiB, 2, 1, 8, 4},
      {"four large files, a lane each", 4, 4 * GiB, 16, 2, 4, 2},
      {"a batch", 300, 600 * MiB, 16, 5, 2, 1},
      // On two cores per lane, which the lane's thread shares, one worker that may count and
      // one kept for refills.
      {"a batch, two cores", 300, 600 * MiB, 2, 2, 2, 1},
      {"a batch, four cores in two lanes", 300, 600 * MiB, 4, 2, 2, 1},
      {"a batch, one core", 300, 600 * MiB, 1, 2, 2, 1},
      {"a batch, six cores in three lanes", 300, 600 * MiB, 6, 2, 2, 1},
      {"a batch, eight cores in four lanes", 300, 600 * MiB, 8, 2, 2, 1},
      {"a batch, twelve cores in four lanes", 300, 600 * MiB, 12, 4, 2, 1},
  };
  for (const sizingCase& c : cases) {
    const workerSizing sizing = planRun(c.files, c.bytes, c.cores, 1024).workers;
    EXPECT_EQ(sizing.threads, c.workers) << c.name;
    EXPECT_EQ(sizing.ringSize, c.ringSize) << c.name;
    EXPECT_EQ(sizing.wakeBatch, c.wakeBatch) << c.name;
  }
  EXPECT_EQ(planRun(1, 200 * MiB, 16, 1024).workers.spanBuffer, 2 * MiB);
  // With several bodies there is one worker more than may count at once, even on one core.
  EXPECT_GE(planRun(2, 100, 1, 1024).workers.threads, 2u);
  const runPlan batch = planRun(300, 600 * MiB, 16, 1024);
  EXPECT_LE(batch.lanes * batch.workers.threads, 16u + batch.lanes);
}

TEST(uploadRunPlan, spanBuffersShrinkWithManyUploadsWithinBounds) {
  const runPlan one = planRun(1, 0, 4, 1024);
  const runPlan ten = planRun(10, 0, 4, 1024);
  const runPlan many = planRun(300, 0, 4, 1024);
  const runPlan thousands = planRun(100000, 0, 4, 1024);
  EXPECT_GT(one.workers.spanBuffer, ten.workers.spanBuffer);
  EXPECT_GT(ten.workers.spanBuffer, many.workers.spanBuffer);
  // Only the exchanges open at once share the budget, however many files wait.
  EXPECT_EQ(many.workers.spanBuffer, thousands.workers.spanBuffer);
  EXPECT_LE(one.workers.spanBuffer, 2 * MiB);
  EXPECT_GE(thousands.workers.spanBuffer, 16u * 1024u);
  EXPECT_LE(many.workers.spanBuffer * many.workers.ringSize * streamsPerConnection, 10 * MiB);
}

// The counting passes of a run share its cores: a lone large file is counted by several
// threads, a batch of large files counted at once by one thread each (with 12 threads for each
// of them, 40 files of 1 GiB once made 153 threads on 15 cores, and 216 with 16 lanes).
TEST(uploadRunPlan, countingThreadsShareTheCores) {
  struct countCase {
    const char* name;
    std::size_t files;
    std::uint64_t bytes;
    std::size_t cores;
    std::size_t askedLanes;
    std::size_t countingThreads;
    std::size_t threads;
  };
  const countCase cases[] = {
      // The main thread, the lane, two workers, and eleven helpers for the one count.
      {"one large file", 1, GiB, 15, 0, 12, 15},
      {"one large file, two cores", 1, GiB, 2, 0, 2, 4},
      // Four lanes of four workers, three of which count at once, one thread each.
      {"forty large files", 40, 40 * GiB, 15, 0, 1, 21},
      {"forty large files, one lane", 40, 40 * GiB, 15, 1, 1, 18},
      {"forty large files, sixteen lanes", 40, 40 * GiB, 15, 16, 1, 49},
      {"two large files", 2, 2 * GiB, 16, 0, 8, 1 + 2 * (1 + 2 + 7)},
  };
  for (const countCase& c : cases) {
    const runPlan plan = planRun(c.files, c.bytes, c.cores, 1024, c.askedLanes);
    EXPECT_EQ(plan.workers.countingThreads, c.countingThreads) << c.name;
    EXPECT_EQ(plan.threads, c.threads) << c.name;
  }
}

// Whatever the files, cores, descriptors and lanes asked for, counting never takes more threads
// than there are cores (or passes running), and the run's threads stay within
// 1 + 3 × lanes + 2 × cores, as README.md states.
TEST(uploadRunPlan, threadsStayWithinTheirBound) {
  for (const std::size_t files : {1, 2, 3, 5, 10, 40, 300, 100000}) {
    for (const std::uint64_t bytes : {std::uint64_t(0), 100 * MiB, 40 * GiB}) {
      for (const std::size_t cores : {1, 2, 3, 4, 8, 15, 16, 64, 256}) {
        for (const std::size_t descriptors : {16, 40, 100, 1024, 65536}) {
          for (const std::size_t asked : {0, 1, 2, 4, 16}) {
            const runPlan plan = planRun(files, bytes, cores, descriptors, asked);
            const std::string name = std::to_string(files) + " files, " + std::to_string(bytes) +
                                     " bytes, " + std::to_string(cores) + " cores, " +
                                     std::to_string(descriptors) + " descriptors, " +
                                     std::to_string(asked) + " lanes asked";
            const std::size_t counting = plan.lanes * plan.countsPerLane;
            EXPECT_LE(counting * plan.workers.countingThreads, std::max(cores, counting)) << name;
            EXPECT_LE(plan.workers.countingThreads, mostCountingThreads) << name;
            EXPECT_LT(plan.countsPerLane, std::max<std::size_t>(plan.workers.threads, 2)) << name;
            EXPECT_LE(plan.threads, 1 + 3 * plan.lanes + 2 * cores) << name;
          }
        }
      }
    }
  }
}

// Every open upload holds libcurl's send buffer, so a small body's is no larger than the body,
// in the whole 16 KiB libcurl takes at least, and a large body's is the plan's.
TEST(uploadRunPlan, sendBufferFitsTheBody) {
  constexpr std::size_t kib = 1024;
  const struct {
    std::size_t planned;
    std::uint64_t length;
    std::size_t expected;
  } cases[] = {
      {64 * kib, 0, 16 * kib},
      {64 * kib, 200, 16 * kib},
      {64 * kib, 16 * kib, 16 * kib},
      {64 * kib, 16 * kib + 1, 32 * kib},
      {64 * kib, 14'000'000, 64 * kib},
      {512 * kib, 300 * kib, 304 * kib},
      {512 * kib, std::uint64_t(1) << 40, 512 * kib},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sendBufferFor(c.planned, c.length), c.expected) << c.planned << " " << c.length;
  }
}

TEST(uploadRunPlan, largerFilesAreCountedByMoreThreadsUpToThePlans) {
  EXPECT_EQ(countingThreadsFor(0, 12), 1u);
  EXPECT_EQ(countingThreadsFor(bytesPerCountingThread - 1, 12), 1u);
  EXPECT_EQ(countingThreadsFor(3 * bytesPerCountingThread, 12), 3u);
  EXPECT_EQ(countingThreadsFor(GiB, 12), 12u);
  EXPECT_EQ(countingThreadsFor(GiB, 2), 2u);
  EXPECT_EQ(countingThreadsFor(GiB, 0), 1u);
}

}  // namespace
}  // namespace tovrel
