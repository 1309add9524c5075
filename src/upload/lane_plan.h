#pragma once
// How a run's uploads are spread over lanes. A lane is one thread driving its own libcurl multi
// handle, with its own connections and its own workers: a single thread that sends every body
// (copying it into the socket, encrypting it for TLS) is what limits a large batch on a fast
// network, so a batch with enough bytes to send is shared by a few lanes. Each lane takes a
// fixed share of the files, every lanes-th one from its own index on (`laneFiles`), so every
// lane gets files, and keeps every exchange of its own on one HTTP/2 connection: a run to one
// origin over HTTP/2 uses exactly one connection per lane.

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

struct lanePlan {
  std::size_t lanes = 1;
  std::size_t workersPerLane = 1;  // each lane's body workers
  std::size_t openPerLane = 1;     // exchanges each lane has open at once
  std::size_t chunkSize = 0;       // of every body's span buffers
  std::size_t ringSize = 2;        // span buffers of every body
  std::size_t uploadBuffer = 0;    // libcurl's send buffer of every exchange
};

/// The plan for `files` uploads whose images hold at least `knownBytes` (the sizes their file
/// system reports, counted only as far as they decide the plan), on `cores` processors, in a
/// process that may hold `descriptorLimit` descriptors. `askedLanes`, when not 0, is the number
/// of lanes the user set, used in place of the bytes and cores (but never more than one per
/// file, nor more than the descriptors allow).
lanePlan planLanes(std::size_t files, std::uint64_t knownBytes, std::size_t cores,
                   std::size_t descriptorLimit, std::size_t askedLanes = 0);

/// The environment variable that sets the number of lanes, and the most it may set.
constexpr const char* lanesVariable = "TOVREL_LANES";
constexpr std::size_t mostAskedLanes = 16;

/// The lanes `value` of lanesVariable asks for: a number from 1 to mostAskedLanes; nothing when
/// it is anything else.
std::optional<std::size_t> askedLanesFrom(const std::string& value);

/// The image bytes beyond which the plan no longer changes.
constexpr std::uint64_t bytesDecidingPlan = mostLanes * bytesPerLane;

}  // namespace tovrel
