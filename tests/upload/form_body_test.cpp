// The upload body in spans: exact bytes and lengths, spans in any order and on several threads,
// large files counted in shares, and files that change while sent.
#include "upload/body/form_body.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "reference_encoding.h"
#include "test_support.h"

namespace tovrel {
namespace {

using testing::referenceEncoding;
using testing::scratchDirectory;

const uploadFormFrame frame{"album=a&expire=0&filename=x.png&lumvo=", "&origin=cli%2F0.5.0&title="};

// Bytes biased towards those whose base64 holds "+" and "/", so escapes are frequent.
std::string sampleBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() % 3 == 0 ? 0xfb : random() & 0xff);
  return bytes;
}

void writeFile(const std::string& path, const std::string& contents) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
}

// Writes `contents` into the named pipe at `path`, retrying a call a signal interrupted: a
// writer that gave up at its open would leave the reader waiting for one forever.
void writeIntoPipe(const std::string& path, const std::string& contents) {
  int pipe = -1;
  while ((pipe = ::open(path.c_str(), O_WRONLY | O_CLOEXEC)) < 0 && errno == EINTR) {
  }
  if (pipe < 0) return;
  std::size_t written = 0;
  while (written < contents.size()) {
    const ssize_t put = ::write(pipe, contents.data() + written, contents.size() - written);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;  // the reader stopped early, as it does beyond the kept limit
    written += std::size_t(put);
  }
  ::close(pipe);
}

constexpr std::size_t smallSpan = 3000;

// Encodes span `index`, checking that it has the length the body announces; nothing when the
// span fails.
std::optional<std::string> spanText(const formBody& body, std::size_t index) {
  std::string text(body.spanLength(index), '\0');
  const platform::result<std::size_t> span = body.encodeSpan(index, text.data());
  if (!span) return std::nullopt;
  EXPECT_EQ(span.value, text.size()) << "span " << index;
  return text;
}

// The whole body, its spans encoded in order; nothing when one fails.
std::optional<std::string> bodyText(const formBody& body) {
  std::string all;
  for (std::size_t i = 0; i < body.spanCount(); ++i) {
    const std::optional<std::string> text = spanText(body, i);
    if (!text) return std::nullopt;
    all += *text;
  }
  return all;
}

TEST(uploadFormBody, producesHeadEncodingAndTailForManySizesAndSpanSizes) {
  scratchDirectory scratch;
  const std::size_t fileSizes[] = {0, 1, 2, 3, 4, 5, 100, 48 * 1024 - 1, 48 * 1024 + 1, 300'001};
  const std::size_t spanSizes[] = {3, 6, 999, 3000, 48 * 1024, 48 * 1024 * 3, 1 << 20};
  for (const std::size_t fileSize : fileSizes) {
    const std::string contents = sampleBytes(fileSize, unsigned(fileSize));
    const std::string path = scratch / "image.bin";
    writeFile(path, contents);
    const std::string expected = frame.head + referenceEncoding(contents) + frame.tail;
    for (const std::size_t spanSize : spanSizes) {
      if (fileSize / spanSize > 2000) continue;  // a span of a few bytes is for small files
      formBody body(spanSize);
      ASSERT_TRUE(body.prepare(path, frame));
      EXPECT_EQ(body.length(), expected.size()) << "file size " << fileSize;
      EXPECT_EQ(body.spanCount(), std::max<std::size_t>((fileSize + spanSize - 1) / spanSize, 1));
      EXPECT_EQ(bodyText(body), expected) << "file size " << fileSize << ", span " << spanSize;
    }
  }
}

// A file on disk whose body is one span is encoded by its count, read once; the text is the
// body's, and the span encodes the same again from the file. Any other body is only counted.
TEST(uploadFormBody, aBodyOfOneSpanIsEncodedByItsCount) {
  struct oneSpanCase {
    const char* name;
    std::string contents;
    std::size_t spanSize;
    bool encoded;
  };
  const oneSpanCase cases[] = {
      {"one byte", "x", smallSpan, true},
      {"a whole span", sampleBytes(smallSpan, 1), smallSpan, true},
      {"one byte more than a span", sampleBytes(smallSpan + 1, 2), smallSpan, false},
      // Every character of "+/v7" escaped but one: far more text than usual for its size.
      {"all escapes", std::string(smallSpan, '\xfb'), smallSpan, true},
      {"several reads", sampleBytes(100'000, 3), 100'002, true},
      {"empty", "", smallSpan, false},
  };
  scratchDirectory scratch;
  for (const oneSpanCase& c : cases) {
    const std::string path = scratch / "image.bin";
    writeFile(path, c.contents);
    const std::string expected = frame.head + referenceEncoding(c.contents) + frame.tail;
    formBody body(c.spanSize);
    std::vector<char> wholeText{'?'};
    ASSERT_TRUE(body.prepare(path, frame, &wholeText)) << c.name;
    EXPECT_EQ(body.length(), expected.size()) << c.name;
    EXPECT_EQ(std::string(wholeText.begin(), wholeText.end()), c.encoded ? expected : "") << c.name;
    EXPECT_EQ(bodyText(body), expected) << c.name;
  }
}

// Spans are encoded by whichever worker is free: in any order, more than once, side by side.
TEST(uploadFormBody, spansEncodeInAnyOrderAndOnSeveralThreads) {
  scratchDirectory scratch;
  const std::string path = scratch / "image.bin";
  const std::string contents = sampleBytes(200'000, 7);
  writeFile(path, contents);
  const std::string expected = frame.head + referenceEncoding(contents) + frame.tail;
  formBody body(smallSpan);
  ASSERT_TRUE(body.prepare(path, frame));
  std::vector<std::string> texts(body.spanCount());
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t i = body.spanCount(); i-- > 0;) {
        if (i % 4 != t) continue;
        texts[i] = spanText(body, i).value_or("<failed>");
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::string all;
  for (const std::string& text : texts) all += text;
  EXPECT_EQ(all, expected);
  EXPECT_EQ(spanText(body, 0), texts[0]) << "encoded again";
  EXPECT_EQ(spanText(body, body.spanCount() - 1), texts.back()) << "encoded again";
}

// A large file is counted by several threads taking shares of whole spans in turn; the spans
// must follow on from each other across the shares' borders, whichever thread counted each.
TEST(uploadFormBody, countsALargeFileInPartsExactly) {
  scratchDirectory scratch;
  const std::string path = scratch / "large.bin";
  const std::size_t size = 17 * 1024 * 1024 + 7;  // two threads, nine shares
  const std::string contents = sampleBytes(size, 11);
  writeFile(path, contents);
  formBody body(48 * 1024 * 7, keptLimits{}, 4);
  ASSERT_TRUE(body.prepare(path, frame));
  const std::string expected = frame.head + referenceEncoding(contents) + frame.tail;
  EXPECT_EQ(body.length(), expected.size());
  EXPECT_EQ(bodyText(body), expected);
}

// Ages the file at `path` by an hour, as a file saved a while ago is: a change right after the
// count must not fall within the same tick of the file system's clock as the last one before.
void ageFile(const std::string& path) {
  std::filesystem::last_write_time(path,
                                   std::filesystem::last_write_time(path) - std::chrono::hours(1));
}

// The reason the first span that fails gives; nothing when every span encodes.
std::optional<std::string> firstFailure(const formBody& body) {
  for (std::size_t i = 0; i < body.spanCount(); ++i) {
    std::string text(body.spanLength(i), '\0');
    const platform::result<std::size_t> span = body.encodeSpan(i, text.data());
    if (!span) return span.error;
  }
  return std::nullopt;
}

// However the file changes after its count, no span of the new version goes out: the body is
// all of the version counted, or it fails naming the change.
TEST(uploadFormBody, failsWhenTheFileChangesAfterTheCountingPass) {
  enum class how { inPlace, renamedOver, deleted };
  struct change {
    const char* name;
    std::string before;
    std::string after;
    how way = how::inPlace;
  };
  const std::string big = sampleBytes(150'000, 3);
  // Lower-case letters encode without escapes, so these two have the same encoded length.
  const std::string letters(150'000, 'a');
  const std::string otherLetters(150'000, 'b');
  const change changes[] = {
      {"grown", big, big + "x"},
      {"shrunk", big, big.substr(0, big.size() - 1)},
      {"emptied", big, ""},
      // Same size, but more bytes whose base64 needs escapes: the encoding grows.
      {"longer encoding", std::string(3000, '\0'), std::string(3000, '\xfb')},
      {"shorter encoding", std::string(3000, '\xfb'), std::string(3000, '\0')},
      // Nothing but the times tells these from the version counted.
      {"written over with as many bytes", letters, otherLetters},
      {"renamed over by a file of the same size", letters, otherLetters, how::renamedOver},
      {"renamed over by a copy", letters, letters, how::renamedOver},
      {"deleted", big, "", how::deleted},
  };
  scratchDirectory scratch;
  for (const change& c : changes) {
    const std::string path = scratch / "image.bin";
    writeFile(path, c.before);
    ageFile(path);
    formBody body(smallSpan);
    ASSERT_TRUE(body.prepare(path, frame)) << c.name;
    if (c.way == how::inPlace) {
      writeFile(path, c.after);
    } else if (c.way == how::renamedOver) {
      writeFile(path + ".new", c.after);
      std::filesystem::rename(path + ".new", path);
    } else {
      std::filesystem::remove(path);
    }
    EXPECT_EQ(firstFailure(body), "it changed while being sent") << c.name;
  }
}

// A change the file's status does not show: bytes written through a mapping whose page was
// written once before the count, which sets none of the file's times again. Only the bytes
// themselves tell this version from the one counted.
TEST(uploadFormBody, failsWhenBytesChangeThatTheFilesTimesDoNotShow) {
  scratchDirectory scratch;
  const std::string path = scratch / "mapped.bin";
  // Lower-case letters encode without escapes: "a" and "b" give the same encoded length.
  writeFile(path, std::string(150'000, 'a'));
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const std::size_t size = 150'000;
  void* const mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  char* const bytes = static_cast<char*>(mapped);
  bytes[0] = 'a';  // the page is written now, and the times set
  formBody body(smallSpan);
  ASSERT_TRUE(body.prepare(path, frame));
  struct stat counted {};
  ASSERT_EQ(::fstat(fd, &counted), 0);
  bytes[1] = 'b';
  struct stat changed {};
  ASSERT_EQ(::fstat(fd, &changed), 0);
  // The status is as it was at the count: the size and times cannot tell.
  EXPECT_EQ(changed.st_mtim.tv_nsec, counted.st_mtim.tv_nsec);
  EXPECT_EQ(changed.st_ctim.tv_nsec, counted.st_ctim.tv_nsec);
  EXPECT_EQ(firstFailure(body), "it changed while being sent");
  ::munmap(mapped, size);
  ::close(fd);
}

// Reading the file, or its status, is no change.
TEST(uploadFormBody, aFileThatIsOnlyReadMeanwhileIsSentWhole) {
  scratchDirectory scratch;
  const std::string path = scratch / "image.bin";
  const std::string contents = sampleBytes(100'000, 5);
  writeFile(path, contents);
  formBody body(smallSpan);
  ASSERT_TRUE(body.prepare(path, frame));
  std::ifstream reader(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(reader), {}), contents);
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(bodyText(body), frame.head + referenceEncoding(contents) + frame.tail);
}

// What reports no size on disk may give other bytes, or none, when read again, so the body
// is what the counting pass read: an empty file that grows afterwards is sent empty.
TEST(uploadFormBody, aFileWithoutSizeIsSentAsCounted) {
  scratchDirectory scratch;
  const std::string path = scratch / "image.bin";
  writeFile(path, "");
  formBody body(smallSpan);
  ASSERT_TRUE(body.prepare(path, frame));
  writeFile(path, "abc");
  EXPECT_EQ(bodyText(body), frame.head + frame.tail);
}

// A file of the system that reports no size keeps its status while it is read: it is sent as
// read.
TEST(uploadFormBody, aSystemFileWithoutSizeIsSentAsRead) {
  const std::string path = "/proc/self/status";
  formBody body(smallSpan);
  ASSERT_TRUE(body.prepare(path, frame));
  EXPECT_GT(body.fileSize(), 0U);
  EXPECT_EQ(bodyText(body), bodyText(body));
}

// A pipe is read once, to its end, and sent as it was read, also a second time: kept in
// memory when small, in a temporary file beyond that, and refused beyond the kept limit.
TEST(uploadFormBody, keepsWhatAPipeGave) {
  struct keptCase {
    const char* name;
    std::size_t size;
    keptLimits limits;
    bool accepted;
  };
  const keptCase cases[] = {
      {"empty", 0, {}, true},
      {"in memory", 200'000, {}, true},
      {"at the memory limit", 65'536, {65'536, 1'000'000}, true},
      {"in a temporary file", 300'001, {65'536, 1'000'000}, true},
      {"at the kept limit", 100'000, {1'000, 100'000}, true},
      {"beyond the kept limit", 100'001, {1'000, 100'000}, false},
  };
  scratchDirectory scratch;
  const testing::environmentSetting tmpdir("TMPDIR", scratch.path());
  for (const keptCase& c : cases) {
    const std::string path = scratch / "pipe.png";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    const std::string contents = sampleBytes(c.size, 7);
    std::thread writer([&path, &contents] { writeIntoPipe(path, contents); });
    formBody body(smallSpan, c.limits);
    const platform::status prepared = body.prepare(path, frame);
    writer.join();
    std::filesystem::remove(path);
    EXPECT_EQ(bool(prepared), c.accepted) << c.name;
    // No file of its own is left in the temporary directory, kept or not.
    EXPECT_TRUE(std::filesystem::is_empty(scratch.path())) << c.name;
    if (!c.accepted) {
      EXPECT_EQ(prepared.error,
                "it goes on beyond 100000 bytes, the most that is kept of a file not on disk");
      continue;
    }
    const std::string expected = frame.head + referenceEncoding(contents) + frame.tail;
    EXPECT_EQ(body.length(), expected.size()) << c.name;
    EXPECT_EQ(bodyText(body), expected) << c.name;
    EXPECT_EQ(bodyText(body), expected) << c.name << ", a second time";
  }
}

// The memory pipes keep is shared: once their allowance is taken, the next pipe goes to a
// temporary file, and a body gives its memory back when it goes away.
TEST(uploadFormBody, pipesShareTheMemoryTheyKeep) {
  scratchDirectory scratch;
  const testing::environmentSetting tmpdir("TMPDIR", scratch.path());
  // Room for one pipe of 100,000 bytes, not for two.
  keptMemory shared(300'000);
  const keptLimits limits{200'000, 1'000'000, &shared};
  const auto prepared = [&](formBody& body, const std::string& name, unsigned seed) {
    const std::string path = scratch / name;
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    const std::string contents = sampleBytes(100'000, seed);
    std::thread writer([&path, &contents] { writeIntoPipe(path, contents); });
    EXPECT_TRUE(body.prepare(path, frame)) << name;
    writer.join();
    std::filesystem::remove(path);
    EXPECT_EQ(bodyText(body), frame.head + referenceEncoding(contents) + frame.tail) << name;
  };
  {
    formBody first(smallSpan, limits);
    prepared(first, "first.png", 1);
    const std::uint64_t kept = shared.taken();
    EXPECT_GE(kept, 100'000U);
    {
      formBody second(smallSpan, limits);
      prepared(second, "second.png", 2);
      EXPECT_EQ(shared.taken(), kept) << "the second pipe was kept in memory";
    }
    EXPECT_EQ(shared.taken(), kept);
  }
  EXPECT_EQ(shared.taken(), 0U);
  formBody third(smallSpan, limits);
  prepared(third, "third.png", 3);
  EXPECT_GE(shared.taken(), 100'000U) << "the memory given back is not taken again";
}

TEST(uploadFormBody, refusesWhatCannotBeOpenedOrNeverEnds) {
  scratchDirectory scratch;
  {
    formBody body(smallSpan);
    EXPECT_EQ(body.prepare(scratch / "missing.png", frame).error, formBody::unreadable);
  }
  formBody endless(smallSpan, keptLimits{4096, std::uint64_t(3) << 20});
  EXPECT_EQ(endless.prepare("/dev/zero", frame).error,
            "it goes on beyond 3145728 bytes, the most that is kept of a file not on disk");
  EXPECT_EQ(keptLimits{}.total, std::uint64_t(4) << 30);
}

}  // namespace
}  // namespace tovrel
