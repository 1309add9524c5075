#include "upload/lane_plan.h"

#include <algorithm>

#include "base/number_text.h"
#include "upload/body_workers.h"
#include "upload/exchange_budget.h"

namespace tovrel {

namespace {

constexpr std::size_t sendBuffersBudget = 2 * 1024 * 1024;
constexpr std::size_t smallestSendBuffer = 64 * 1024;  // libcurl's own
constexpr std::size_t largestSendBuffer = 512 * 1024;

std::size_t shareOf(std::size_t total, std::size_t parts) { return (total + parts - 1) / parts; }

// One worker per core and at most one per body, and one more kept for refills when there are
// several bodies: a counting pass may wait long on a slow file, and a refill must always find
// a worker (see bodyWorkers).
std::size_t workersFor(std::size_t bodies, std::size_t cores) {
  // A single body is encoded by as many workers as it has span buffers to fill.
  if (bodies <= 1) return std::min<std::size_t>(std::max<std::size_t>(cores, 1), ringSizeFor(1));
  return std::min(bodies, std::max<std::size_t>(cores, 1)) + 1;
}

}  // namespace

std::optional<std::size_t> askedLanesFrom(const std::string& value) {
  if (value.size() > 2) return std::nullopt;
  const std::optional<std::uint64_t> lanes = decimalNumber(value, mostAskedLanes);
  if (!lanes || *lanes < 1) return std::nullopt;
  return std::size_t(*lanes);
}

lanePlan planLanes(std::size_t files, std::uint64_t knownBytes, std::size_t cores,
                   std::size_t descriptorLimit, std::size_t askedLanes) {
  lanePlan plan;
  // A lane needs a core of its own besides the workers that feed it.
  const std::size_t byBytes = std::size_t(std::max<std::uint64_t>(knownBytes / bytesPerLane, 1));
  const std::size_t wanted =
      askedLanes > 0 ? askedLanes
                     : std::min({mostLanes, std::max<std::size_t>(cores / 2, 1), byBytes});
  plan.lanes = std::min(wanted, std::max(files, std::size_t(1)));
  plan.workersPerLane =
      workersFor(shareOf(files, plan.lanes), std::max<std::size_t>(cores / plan.lanes, 1));
  std::size_t open = exchangesAtOnce(descriptorLimit, plan.lanes * plan.workersPerLane);
  if (open < plan.lanes) {
    // Too few descriptors to give every lane a connection: one lane takes them all.
    plan.lanes = 1;
    plan.workersPerLane = workersFor(files, cores);
    open = exchangesAtOnce(descriptorLimit, plan.workersPerLane);
  }
  plan.openPerLane = open / plan.lanes;
  // The span buffers are shared by the open exchanges, two each, and the prepared ones waiting to
  // open, one each; the lanes together never have more open than one lane alone could.
  plan.chunkSize = chunkSizeFor(std::min(files, streamsPerConnection));
  plan.ringSize = ringSizeFor(files);
  // A larger send buffer makes fewer, larger writes to the socket, which is what limits a lane
  // sending a large body; with many exchanges open at once each keeps the usual size.
  const std::size_t openAtOnce =
      std::max<std::size_t>(std::min(files, plan.lanes * plan.openPerLane), 1);
  plan.uploadBuffer =
      std::clamp(sendBuffersBudget / openAtOnce, smallestSendBuffer, largestSendBuffer);
  return plan;
}

}  // namespace tovrel
