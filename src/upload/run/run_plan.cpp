#include "upload/run/run_plan.h"

#include <algorithm>

#include "base/number_text.h"

namespace tovrel {

namespace {

// An exchange holds its socket and, while a host name is being resolved, the resolver's pair.
constexpr std::size_t descriptorsPerExchange = 3;
// The standard streams, the multi handle's wake-up pair, temporary files and the libraries'
// own descriptors.
constexpr std::size_t reservedDescriptors = 32;

// Every body's span buffers together, and the bounds of one.
constexpr std::size_t spanBuffersBudget = 8 * 1024 * 1024;
constexpr std::size_t smallestSpanBuffer = 16 * 1024;
constexpr std::size_t largestSpanBuffer = 512 * 1024;

// Every exchange's send buffer together, and the bounds of one.
constexpr std::size_t sendBuffersBudget = 2 * 1024 * 1024;
constexpr std::size_t smallestSendBuffer = 64 * 1024;  // libcurl's own
constexpr std::size_t largestSendBuffer = 512 * 1024;

// A lane with one body to send: a few large spans in a deeper ring, refilled in batches. Each
// wake-up of a sleeping worker costs the sending thread a system call, and on a busy host it
// may wait long for it, so the ring is refilled only once half of it is free; half the ring is
// still ahead of the reader then, far more than a worker needs to encode the next spans. The
// rings of all such lanes share their own budget, but each is at least four deep.
constexpr std::size_t loneBodySpanBuffer = 2 * 1024 * 1024;
constexpr std::size_t loneBodyBuffersBudget = 16 * 1024 * 1024;
constexpr std::size_t loneBodyDeepestRing = 8;
constexpr std::size_t loneBodyShallowestRing = 4;
// Two workers encode a lone body several times as fast as one thread sends it; more only add
// threads that compete with the sending thread for the processors.
constexpr std::size_t loneBodyWorkers = 2;

std::size_t shareOf(std::size_t total, std::size_t ways) { return (total + ways - 1) / ways; }

// The workers of a lane with one body, on `cores` processors per lane: on two processors or
// fewer one worker, as the sending thread needs one to itself.
std::size_t loneBodyWorkersFor(std::size_t cores) {
  return std::clamp<std::size_t>(cores > 2 ? cores - 1 : 1, 1, loneBodyWorkers);
}

// Sizes the workers of lanes that each send one body, on `cores` processors per lane.
workerSizing loneBodySizing(std::size_t lanes, std::size_t cores) {
  workerSizing sizing;
  sizing.threads = loneBodyWorkersFor(cores);
  sizing.spanBuffer = loneBodySpanBuffer;
  sizing.ringSize = std::clamp(loneBodyBuffersBudget / loneBodySpanBuffer / lanes,
                               loneBodyShallowestRing, loneBodyDeepestRing);
  sizing.wakeBatch = sizing.ringSize / 2;
  return sizing;
}

// The span buffers each body has: more for a run of one or two bodies, so that several workers
// encode a large body side by side.
std::size_t ringSizeFor(std::size_t uploads) { return uploads <= 2 ? 3 : 2; }

// The span buffer size for `uploads` bodies under way at once: large for few, smaller for
// many, so that all their buffers together stay within the budget.
std::size_t spanBufferFor(std::size_t uploads) {
  const std::size_t bodies = std::max<std::size_t>(uploads, 1);
  const std::size_t share = spanBuffersBudget / ringSizeFor(bodies) / bodies;
  const std::size_t pages = std::clamp(share, smallestSpanBuffer, largestSpanBuffer) / 4096;
  return pages * 4096;
}

// One worker per core and at most one per body, and one more kept for refills when there are
// several bodies: a counting pass may wait long on a slow file, and a refill must always find
// a worker (see bodyWorkers). On two processors or fewer, which the lane's own thread needs
// too, two: one that may count and one kept for refills.
std::size_t workersFor(std::size_t bodies, std::size_t cores) {
  if (bodies <= 1) return loneBodyWorkersFor(cores);
  if (cores <= 2) return 2;
  return std::min(bodies, cores) + 1;
}

// The counting passes a lane of `workers` workers runs at once for `bodies` bodies: every
// worker but one, which is kept for the spans (see bodyWorkers), and one pass on one worker.
std::size_t countsAtOnce(std::size_t bodies, std::size_t workers) {
  return std::max<std::size_t>(std::min(bodies, std::max<std::size_t>(workers, 2) - 1), 1);
}

}  // namespace

std::size_t exchangesAtOnce(std::size_t descriptorLimit, std::size_t workers) {
  const std::size_t kept = reservedDescriptors + workers;
  if (descriptorLimit < kept + 2 * descriptorsPerExchange) return 1;
  return std::min((descriptorLimit - kept) / descriptorsPerExchange, streamsPerConnection);
}

std::size_t countingThreadsFor(std::uint64_t size, std::size_t most) {
  return std::size_t(
      std::clamp<std::uint64_t>(size / bytesPerCountingThread, 1, std::max<std::size_t>(most, 1)));
}

std::size_t sendBufferFor(std::size_t planned, std::uint64_t length) {
  constexpr std::uint64_t leastSendBuffer = 16 * 1024;
  const std::uint64_t needed =
      std::max<std::uint64_t>((length + leastSendBuffer - 1) / leastSendBuffer, 1) *
      leastSendBuffer;
  return std::size_t(std::min<std::uint64_t>(planned, needed));
}

std::optional<std::size_t> askedLanesFrom(const std::string& value) {
  if (value.size() > 2) return std::nullopt;
  const std::optional<std::uint64_t> lanes = decimalNumber(value, mostAskedLanes);
  if (!lanes || *lanes < 1) return std::nullopt;
  return std::size_t(*lanes);
}

runPlan planRun(std::size_t files, std::uint64_t knownBytes, std::size_t cores,
                std::size_t descriptorLimit, std::size_t askedLanes) {
  runPlan plan;
  cores = std::max<std::size_t>(cores, 1);
  // A lane needs a core of its own besides the workers that feed it.
  const std::size_t byBytes = std::size_t(std::max<std::uint64_t>(knownBytes / bytesPerLane, 1));
  const std::size_t wanted =
      askedLanes > 0 ? askedLanes
                     : std::min({mostLanes, std::max<std::size_t>(cores / 2, 1), byBytes});
  plan.lanes = std::min(wanted, std::max(files, std::size_t(1)));
  plan.workers.threads =
      workersFor(shareOf(files, plan.lanes), std::max<std::size_t>(cores / plan.lanes, 1));
  std::size_t open = exchangesAtOnce(descriptorLimit, plan.lanes * plan.workers.threads);
  if (open < plan.lanes) {
    // Too few descriptors to give every lane a connection: one lane takes them all.
    plan.lanes = 1;
    plan.workers.threads = workersFor(files, cores);
    open = exchangesAtOnce(descriptorLimit, plan.workers.threads);
  }
  plan.openPerLane = open / plan.lanes;
  // Only twice as many exchanges as may be open are prepared at once (set up, body counted and
  // first span encoded), so that memory stays bounded however many files a run has, while the
  // next bodies are ready before they are due.
  plan.preparedPerLane = 2 * plan.openPerLane;
  // The span buffers are shared by the open exchanges, two each, and the prepared ones waiting to
  // open, one each; the lanes together never have more open than one lane alone could.
  plan.workers.spanBuffer = spanBufferFor(std::min(files, streamsPerConnection));
  plan.workers.ringSize = ringSizeFor(files);
  if (shareOf(files, plan.lanes) <= 1) {
    plan.workers = loneBodySizing(plan.lanes, std::max<std::size_t>(cores / plan.lanes, 1));
  }
  // A larger send buffer makes fewer, larger writes to the socket, which is what limits a lane
  // sending a large body; with many exchanges open at once each keeps the usual size.
  const std::size_t openAtOnce =
      std::max<std::size_t>(std::min(files, plan.lanes * plan.openPerLane), 1);
  plan.sendBuffer =
      std::clamp(sendBuffersBudget / openAtOnce, smallestSendBuffer, largestSendBuffer);
  // The counting passes of the whole run share the cores: a lone large file is counted by
  // several threads, many files counted at once by one thread each.
  plan.countsPerLane = countsAtOnce(shareOf(files, plan.lanes), plan.workers.threads);
  const std::size_t countsInRun = plan.lanes * plan.countsPerLane;
  plan.workers.countingThreads =
      std::clamp<std::size_t>(cores / countsInRun, 1, mostCountingThreads);
  const std::size_t helpersPerCount = plan.workers.countingThreads - 1;
  plan.threads = 1 + plan.lanes * (1 + plan.workers.threads + plan.countsPerLane * helpersPerCount);
  return plan;
}

}  // namespace tovrel
