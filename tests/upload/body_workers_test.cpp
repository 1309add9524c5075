// Bodies produced by the worker threads: the same bytes as the form body itself, whatever the
// span buffers' size, the ring's size, the reader's room or a rewind half-way, and a waiting reader
// is told to resume.
#include "upload/body/body_workers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_support.h"

namespace tovrel {
namespace {

using testing::scratchDirectory;

const uploadFormFrame frame{"album=&expire=0&filename=x.png&lumvo=", "&origin=cli%2F0.5.0&title="};

// The whole body as the form body gives it on this thread, the reference to compare with.
std::string directBody(const std::string& path) {
  formBody body(3 * 1024);
  EXPECT_TRUE(body.prepare(path, frame));
  std::string all;
  for (std::size_t i = 0; i < body.spanCount(); ++i) {
    std::string text(body.spanLength(i), '\0');
    EXPECT_TRUE(body.encodeSpan(i, text.data()));
    all += text;
  }
  return all;
}

// Waits until the workers report `slot` in the news list `pick` selects.
template <typename pick>
void waitForNews(bodyWorkers& workers, std::size_t slot, pick selected) {
  for (int tries = 0; tries < 5000; ++tries) {
    workers.kick();
    const workerNews news = workers.takeNews();
    const std::vector<std::size_t>& slots = selected(news);
    if (std::find(slots.begin(), slots.end(), slot) != slots.end()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  FAIL() << "no news for slot " << slot;
}

struct readCase {
  std::size_t fileSize;
  std::size_t spanBuffer;
  std::size_t room;         // bytes asked for per read
  std::size_t rewindAfter;  // rewind once after this many bytes; 0 for never
};

TEST(uploadBodyWorkers, readsTheSameBytesAsTheStreamedBody) {
  const readCase cases[] = {
      {0, 16384, 65536, 0},
      {1, 16384, 65536, 0},
      {2, 16384, 7, 0},
      {3, 16384, 1, 0},
      {12287, 16384, 65536, 0},
      {12288, 16384, 65536, 0},
      {12289, 16384, 4096, 0},
      {200000, 16384, 65536, 0},
      {200000, 16384, 1000, 0},
      {200000, 16384, 65536, 50000},
      {200001, 16384, 3333, 16384},
      {50, 16384, 10, 20},
      {1'000'000, 16384, 65536, 0},
      {1'000'000, 16384, 65536, 500'000},
      {3'000'000, 262144, 65536, 0},
      {3'000'000, 262144, 100'000, 1'000'000},
  };
  const scratchDirectory scratch;
  for (const readCase& c : cases) {
    SCOPED_TRACE("file " + std::to_string(c.fileSize) + " bytes, span buffers of " +
                 std::to_string(c.spanBuffer) + ", room " + std::to_string(c.room) +
                 ", rewind after " + std::to_string(c.rewindAfter));
    const std::string path = scratch / "image.bin";
    std::string contents(c.fileSize, '\0');
    for (std::size_t i = 0; i < contents.size(); ++i) contents[i] = char((i * 131 + 7) % 251);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
    const std::string expected = directBody(path);

    // Deeper rings are refilled once half of them is free.
    for (const std::size_t ring : {2, 4, 8}) {
      SCOPED_TRACE("ring of " + std::to_string(ring));
      bodyWorkers workers({ring, c.spanBuffer, ring, ring / 2}, [] {});
      streamedBody body(workers, 3, path, frame);
      workers.count(body);
      waitForNews(
          workers, 3, [](const workerNews& news) -> const auto& { return news.counted; });
      ASSERT_EQ(body.length(), expected.size());

      std::string got;
      std::string buffer(c.room, '\0');
      bool rewound = c.rewindAfter == 0;
      while (true) {
        const bodyRead read = workers.read(body, buffer.data(), buffer.size());
        if (read.what == bodyRead::kind::wait) {
          waitForNews(
              workers, 3, [](const workerNews& news) -> const auto& { return news.refilled; });
          continue;
        }
        if (read.count == 0) break;
        got.append(buffer, 0, read.count);
        if (!rewound && got.size() >= c.rewindAfter) {
          workers.rewind(body);
          got.clear();
          rewound = true;
        }
      }
      EXPECT_EQ(got.size(), expected.size());
      EXPECT_TRUE(got == expected);
    }
  }
}

// A named pipe for a body to count: the count opens it for reading, waits there for a writer and
// then for bytes, so it lasts until `finish` ends the pipe, however fast the machine is.
// `waitForReader` tells when the count has begun: the write end opens without waiting only once
// a reader has the pipe open.
class namedPipe {
 public:
  explicit namedPipe(std::string path) : path_(std::move(path)) {
    if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
  }
  namedPipe(const namedPipe&) = delete;
  namedPipe& operator=(const namedPipe&) = delete;
  ~namedPipe() { finish(); }

  /// Whether a reader has the pipe open, waiting up to a minute for one; the write end is then
  /// held open, giving no bytes.
  bool waitForReader() {
    for (int tries = 0; tries < 60000 && writer_ < 0; ++tries) {
      writer_ = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);  // ENXIO: no reader
      if (writer_ < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return writer_ >= 0;
  }

  /// Whether a reader has the pipe open now, without waiting.
  bool hasReader() {
    const int probe = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (probe < 0) return false;
    ::close(probe);
    return true;
  }

  /// Ends the pipe, once its reader is there: the reader sees its end.
  void finish() {
    if (finished_) return;
    finished_ = true;
    if (waitForReader()) ::close(writer_);
    writer_ = -1;
  }

 private:
  std::string path_;
  int writer_ = -1;
  bool finished_ = false;
};

// A transfer under way must not wait for another file's counting pass: its time is running.
// One worker is held in the count of a named pipe, which gives nothing until the end, while the
// other refills the small body.
TEST(uploadBodyWorkers, refillsAreNotStuckBehindACountingPass) {
  const scratchDirectory scratch;
  const std::string smallPath = scratch / "small.bin";
  std::ofstream(smallPath, std::ios::binary) << std::string(200000, 'x');
  const std::string expected = directBody(smallPath);

  bodyWorkers workers({2, 16384, 2}, [] {});
  streamedBody small(workers, 1, smallPath, frame);
  workers.count(small);
  waitForNews(
      workers, 1, [](const workerNews& news) -> const auto& { return news.counted; });

  const std::string pipePath = scratch / "slow";
  streamedBody slow(workers, 2, pipePath, frame);
  namedPipe pipe(pipePath);  // ended before `slow` goes, which waits for its count
  workers.count(slow);
  workers.kick();
  ASSERT_TRUE(pipe.waitForReader()) << "the count of the pipe never began";

  std::string got;
  std::string buffer(65536, '\0');
  while (!HasFailure()) {
    const bodyRead read = workers.read(small, buffer.data(), buffer.size());
    if (read.what == bodyRead::kind::wait) {
      waitForNews(
          workers, 1, [](const workerNews& news) -> const auto& { return news.refilled; });
      continue;
    }
    if (read.count == 0) break;
    got.append(buffer, 0, read.count);
  }
  EXPECT_TRUE(got == expected) << "sent " << got.size() << " of " << expected.size() << " bytes";

  pipe.finish();
  waitForNews(
      workers, 2, [](const workerNews& news) -> const auto& { return news.counted; });
}

// Counting passes may wait as long as their source makes them (a slow disk, a pipe whose writer
// is slow): even when there are as many of them as workers, a transfer under way gets its
// refills, because one worker is kept from counting. The pipes here give nothing until the
// small body has been read to its end.
TEST(uploadBodyWorkers, refillsFindAWorkerWhileEveryCountingPassWaits) {
  const scratchDirectory scratch;
  const std::string smallPath = scratch / "small.bin";
  std::ofstream(smallPath, std::ios::binary) << std::string(200000, 'x');
  const std::string expected = directBody(smallPath);

  constexpr std::size_t threads = 2;
  bodyWorkers workers({threads, 16384, 2}, [] {});
  streamedBody small(workers, 0, smallPath, frame);
  workers.count(small);
  waitForNews(
      workers, 0, [](const workerNews& news) -> const auto& { return news.counted; });

  std::vector<std::unique_ptr<streamedBody>> bodies;
  std::vector<std::unique_ptr<namedPipe>> pipes;  // ended before the bodies go
  for (std::size_t slot = 1; slot <= threads; ++slot) {
    const std::string path = scratch / ("pipe" + std::to_string(slot));
    bodies.push_back(std::make_unique<streamedBody>(workers, slot, path, frame));
    pipes.push_back(std::make_unique<namedPipe>(path));
    workers.count(*bodies.back());
  }
  workers.kick();
  ASSERT_TRUE(pipes[0]->waitForReader()) << "the first count never began";

  std::string got;
  std::string buffer(65536, '\0');
  while (!HasFailure()) {
    const bodyRead read = workers.read(small, buffer.data(), buffer.size());
    if (read.what == bodyRead::kind::wait) {
      waitForNews(
          workers, 0, [](const workerNews& news) -> const auto& { return news.refilled; });
      continue;
    }
    if (read.count == 0) break;
    got.append(buffer, 0, read.count);
  }
  EXPECT_TRUE(got == expected) << "sent " << got.size() << " of " << expected.size() << " bytes";
  EXPECT_FALSE(pipes[1]->hasReader()) << "every worker was let into a counting pass";

  // Each pipe ends in turn; the next count begins only then.
  for (std::size_t slot = 1; slot <= threads; ++slot) {
    pipes[slot - 1]->finish();
    waitForNews(
        workers, slot, [](const workerNews& news) -> const auto& { return news.counted; });
  }
}

// A file that cannot be read stops its body and is reported to the driver, never ending the
// process from a worker: one that is gone before its count, and one that shrinks after it.
TEST(uploadBodyWorkers, aFileThatCannotBeReadIsReportedNotFatal) {
  const scratchDirectory scratch;
  const std::string gone = scratch / "gone.png";
  bodyWorkers missing({2, 16384, 2}, [] {});
  streamedBody never(missing, 4, gone, frame);
  missing.count(never);
  platform::status failure;
  for (int tries = 0; tries < 5000 && failure; ++tries) {
    missing.kick();
    EXPECT_TRUE(missing.takeNews().counted.empty());
    failure = missing.failure();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_FALSE(failure);
  EXPECT_EQ(failure.error, "read image failed for " + gone);

  const std::string shrinking = scratch / "shrinking.bin";
  std::ofstream(shrinking, std::ios::binary) << std::string(200000, 'x');
  bodyWorkers workers({2, 16384, 2}, [] {});
  streamedBody body(workers, 5, shrinking, frame);
  workers.count(body);
  waitForNews(
      workers, 5, [](const workerNews& news) -> const auto& { return news.counted; });
  EXPECT_TRUE(workers.failure());
  std::filesystem::resize_file(shrinking, 100);

  std::string buffer(65536, '\0');
  for (int tries = 0; tries < 5000 && workers.failure(); ++tries) {
    if (workers.read(body, buffer.data(), buffer.size()).what == bodyRead::kind::wait) {
      workers.kick();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ASSERT_FALSE(workers.failure());
  EXPECT_EQ(workers.failure().error,
            "read image failed for " + shrinking + ": it changed while being sent");
  // A failed body stays stopped: a rewind produces nothing more and the failure stays the first.
  const std::string first = workers.failure().error;
  workers.rewind(body);
  EXPECT_EQ(workers.read(body, buffer.data(), buffer.size()).what, bodyRead::kind::wait);
  EXPECT_EQ(workers.failure().error, first);
}

// Lanes that start their workers in step all get going, also when one of them drops out
// before it has any (a lane that failed to set up), and each then uploads as on its own.
TEST(uploadBodyWorkers, lanesStartingInStepAllStartAlsoWhenOneDropsOut) {
  const scratchDirectory scratch;
  const std::string path = scratch / "image.bin";
  std::ofstream(path, std::ios::binary) << std::string(100'000, 'q');
  const std::string expected = directBody(path);
  constexpr std::size_t lanes = 3;
  startLine line(std::ptrdiff_t(lanes + 1));
  std::vector<std::string> bodies(lanes);
  std::vector<std::thread> threads;
  for (std::size_t lane = 0; lane < lanes; ++lane) {
    threads.emplace_back([&, lane] {
      bodyWorkers workers(
          {1 + lane, 16384, 2}, [] {}, &line);
      streamedBody body(workers, lane, path, frame);
      workers.count(body);
      waitForNews(
          workers, lane, [](const workerNews& news) -> const auto& { return news.counted; });
      std::string buffer(65536, '\0');
      while (true) {
        const bodyRead read = workers.read(body, buffer.data(), buffer.size());
        if (read.what == bodyRead::kind::wait) {
          waitForNews(
              workers, lane, [](const workerNews& news) -> const auto& { return news.refilled; });
          continue;
        }
        if (read.count == 0) break;
        bodies[lane].append(buffer, 0, read.count);
      }
    });
  }
  line.arrive_and_drop();
  for (std::thread& thread : threads) thread.join();
  for (const std::string& body : bodies) EXPECT_TRUE(body == expected);
}

}  // namespace
}  // namespace tovrel
