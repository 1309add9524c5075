#pragma once
// How a run is sized, decided in one place from the number of files, the bytes they hold, the
// processors and the descriptor limit: its lanes, each lane's workers and open exchanges, the
// span buffers and send buffers, the threads that count one file, and so the most threads the
// run has.
//
// A lane is one thread driving its own libcurl multi handle, with its own connections and its
// own workers: a single thread that sends every body (copying it into the socket, encrypting it
// for TLS) is what limits a large batch on a fast network, so a batch with enough bytes to send
// is shared by a few lanes. Each lane takes a fixed share of the files, every lanes-th one from
// its own index on (`laneFiles`), so every lane gets files, and keeps every exchange of its own
// on one HTTP/2 connection: a run to one origin over HTTP/2 uses exactly one connection per
// lane.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tovrel {

/// The most lanes a run uses, and so the most connections to one server over HTTP/2: on
/// loopback four senders were twice as fast as two, and more gained much less.
constexpr std::size_t mostLanes = 4;

/// The image bytes that make one more lane worth its thread and its connection.
constexpr std::uint64_t bytesPerLane = 4 * 1024 * 1024;

/// The image bytes beyond which the plan no longer changes.
constexpr std::uint64_t bytesDecidingPlan = mostLanes * bytesPerLane;

/// The streams the driver lets libcurl open on one HTTP/2 connection, and so the most exchanges
/// a lane has open at once. Servers commonly allow 100 or more (nginx 128).
constexpr std::size_t streamsPerConnection = 100;

/// The most threads that count one file, and the file bytes that make one more worth it.
constexpr std::size_t mostCountingThreads = 12;
constexpr std::uint64_t bytesPerCountingThread = 8 * 1024 * 1024;

/// How one lane's body workers are sized.
struct workerSizing {
  std::size_t threads = 1;             // workers, at least one
  std::size_t spanBuffer = 16 * 1024;  // bytes of each span buffer, about
  std::size_t ringSize = 2;            // span buffers of every body
  std::size_t wakeBatch = 1;           // spans a body frees before a sleeping worker is woken
  std::size_t countingThreads = 1;     // the most threads that count one file
};

struct runPlan {
  std::size_t lanes = 1;
  workerSizing workers;             // of each lane
  std::size_t openPerLane = 1;      // exchanges each lane has open at once, and its connections
  std::size_t preparedPerLane = 2;  // exchanges each lane has set up at once, open or not
  std::size_t countsPerLane = 1;    // counting passes each lane runs at once
  std::size_t sendBuffer = 0;       // libcurl's send buffer of every exchange
  /// The most threads of the uploads: the main thread, every lane's thread and workers, and the
  /// threads that help the workers count (see runThreads).
  std::size_t threads = 1;
};

/// The plan for `files` uploads whose images hold at least `knownBytes` (the sizes their file
/// system reports, counted only as far as they decide the plan), on `cores` processors, in a
/// process that may hold `descriptorLimit` descriptors. `askedLanes`, when not 0, is the number
/// of lanes the user set, used in place of the bytes and cores (but never more than one per
/// file, nor more than the descriptors allow).
runPlan planRun(std::size_t files, std::uint64_t knownBytes, std::size_t cores,
                std::size_t descriptorLimit, std::size_t askedLanes = 0);

/// The most exchanges to have open at once when the process may hold `descriptorLimit`
/// descriptors and `workers` worker threads each hold at most one file open: at least one, at
/// most `streamsPerConnection`.
std::size_t exchangesAtOnce(std::size_t descriptorLimit, std::size_t workers);

/// The threads that count a file of `size` bytes: one per bytesPerCountingThread, at least one,
/// at most `most` (the plan's workerSizing::countingThreads).
std::size_t countingThreadsFor(std::uint64_t size, std::size_t most);

/// libcurl's send buffer for a body of `length` bytes, when the plan gives `planned`: no larger
/// than the body needs, rounded up to whole 16 KiB (the least libcurl takes), as every open
/// upload holds one; at most `planned`.
std::size_t sendBufferFor(std::size_t planned, std::uint64_t length);

/// The environment variable that sets the number of lanes, and the most it may set.
constexpr const char* lanesVariable = "TOVREL_LANES";
constexpr std::size_t mostAskedLanes = 16;

/// The lanes `value` of lanesVariable asks for: a number from 1 to mostAskedLanes; nothing when
/// it is anything else.
std::optional<std::size_t> askedLanesFrom(const std::string& value);

}  // namespace tovrel
