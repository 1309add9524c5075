#include "upload/body_workers.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <utility>

#include "base/quote.h"

namespace tovrel {

namespace {

constexpr std::size_t allChunksBudget = 10 * 1024 * 1024;  // two chunks per body
// Jobs waiting per awake worker before one more is woken: waking a thread costs about as much
// as encoding a small chunk, so a few workers that stay busy beat many that sleep in turn.
constexpr std::size_t jobsPerWorker = 4;
constexpr std::size_t smallestChunk = 16 * 1024;
constexpr std::size_t largestChunk = 1024 * 1024;

}  // namespace

streamedBody::streamedBody(bodyWorkers& owner, std::size_t bodySlot, std::string filePath,
                           uploadFormFrame formFrame)
    : workers_(owner), slot_(bodySlot), path_(std::move(filePath)), frame_(std::move(formFrame)) {}

streamedBody::~streamedBody() { workers_.forget(*this); }

std::size_t chunkSizeFor(std::size_t uploads) {
  const std::size_t share = allChunksBudget / 2 / std::max<std::size_t>(uploads, 1);
  const std::size_t pages = std::clamp(share, smallestChunk, largestChunk) / 4096;
  return pages * 4096;
}

std::size_t workerCountFor(std::size_t uploads) {
  if (uploads <= 1) return 1;
  // One worker more than may count at once (see the constructor), so that refills always find
  // one, even on a single core.
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return std::min(uploads, cores) + 1;
}

bodyWorkers::bodyWorkers(std::size_t threads, std::size_t chunkSize, std::function<void()> wake)
    : chunkSize_(chunkSize), wake_(std::move(wake)) {
  try {
    for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i) {
      threads_.emplace_back([this] { work(); });
    }
  } catch (const std::system_error& error) {
    // Fewer workers only make the run slower; none at all would stall it.
    if (threads_.empty()) {
      const std::lock_guard<std::mutex> lock(mutex_);
      failure_ = std::string("starting the upload workers failed: ") + error.what();
    }
  }
  // A counting pass may take long (a large file on slow storage, a pipe whose writer is slow),
  // and refills feed transfers already under way, whose time is running. So one worker is
  // never given a count: whatever the counts wait for, refills still find a worker. Until the
  // workers are all started, one count at a time is the safe limit.
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    countingLimit_ = std::max<std::size_t>(threads_.size(), 2) - 1;
  }
  jobsChanged_.notify_all();
}

bodyWorkers::~bodyWorkers() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  jobsChanged_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void bodyWorkers::count(streamedBody& body) {
  const std::lock_guard<std::mutex> lock(mutex_);
  body.pending_ = streamedBody::job::queued;
  counts_.push_back(&body);
}

void bodyWorkers::queueRefill(streamedBody& body) {
  body.pending_ = streamedBody::job::queued;
  refills_.push_back(&body);
}

std::size_t bodyWorkers::queuedJobs() const {
  return refills_.size() + (countsRunning_ < countingLimit_ ? counts_.size() : 0);
}

// Refills first: they feed transfers already under way, while a count may read a whole large
// file before its request can start.
streamedBody& bodyWorkers::takeJob() {
  std::deque<streamedBody*>& from = refills_.empty() ? counts_ : refills_;
  streamedBody& body = *from.front();
  from.pop_front();
  return body;
}

void bodyWorkers::dropQueuedJob(streamedBody& body) {
  for (std::deque<streamedBody*>* jobs : {&refills_, &counts_}) {
    const auto found = std::find(jobs->begin(), jobs->end(), &body);
    if (found != jobs->end()) jobs->erase(found);
  }
}

void bodyWorkers::kick() {
  std::size_t wake = 0;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    const std::size_t jobs = queuedJobs();
    if (jobs == 0) return;
    // Workers busy with a job cannot take a queued one, so only the idle ones count as awake.
    const std::size_t idle = awake_ - running_;
    const std::size_t wanted =
        std::min(threads_.size() - running_, (jobs + jobsPerWorker - 1) / jobsPerWorker);
    wake = wanted > idle ? wanted - idle : 0;
  }
  for (std::size_t i = 0; i < wake; ++i) jobsChanged_.notify_one();
}

void bodyWorkers::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  ++awake_;
  while (true) {
    if (queuedJobs() == 0 && !stopping_) {
      --awake_;
      jobsChanged_.wait(lock, [this] { return stopping_ || queuedJobs() > 0; });
      ++awake_;
    }
    if (stopping_) return;
    streamedBody& body = takeJob();
    body.pending_ = streamedBody::job::running;
    const bool counting = !body.counted_;
    ++running_;
    if (counting) ++countsRunning_;
    lock.unlock();
    runJob(body);
    lock.lock();
    --running_;
    if (counting) --countsRunning_;
  }
}

// Stops `body` for good and keeps the first failure for the driver, which ends the run. The path
// may hold any byte but must not split the line or reach the terminal as a control.
void bodyWorkers::fail(streamedBody& body) {
  std::string message = "read image failed for " + escapeUnprintable(body.path_);
  const std::string& reason = body.form_.failure();
  if (!reason.empty()) message += ": " + escapeUnprintable(reason);
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    body.failed_ = true;
    body.pending_ = streamedBody::job::none;
    if (!failure_) failure_ = std::move(message);
  }
  jobDone_.notify_all();
  wake_();
}

std::optional<std::string> bodyWorkers::failure() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return failure_;
}

// Counts the body if that is still to do, then encodes its next chunk into the spare buffer.
// The body is held by this job alone, so its form and spare buffer are used without the lock.
void bodyWorkers::runJob(streamedBody& body) {
  bool counting = false;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    counting = !body.counted_;
  }
  if (counting && !body.form_.prepare(body.path_, std::move(body.frame_))) return fail(body);
  // A body smaller than a chunk gets a buffer of its own size: a batch of many small files
  // would otherwise hold a whole chunk for each of them.
  const std::size_t room = std::size_t(std::min<std::uint64_t>(chunkSize_, body.form_.length()));
  if (body.spare_.size() != room) body.spare_.resize(room);
  const std::optional<std::size_t> produced = body.form_.read(body.spare_.data(), room);
  if (!produced) return fail(body);

  bool news = false;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    body.spareEnd_ = *produced;
    body.spareFilled_ = true;
    body.complete_ = *produced < chunkSize_;
    body.pending_ = streamedBody::job::none;
    if (counting) {
      body.counted_ = true;
      news_.counted.push_back(body.slot_);
      news = true;
    } else if (body.paused_) {
      body.paused_ = false;
      news_.refilled.push_back(body.slot_);
      news = true;
    }
  }
  jobDone_.notify_all();
  if (news) wake_();
}

bodyRead bodyWorkers::read(streamedBody& body, char* out, std::size_t size) {
  const std::lock_guard<std::mutex> lock(mutex_);
  std::size_t written = 0;
  while (written < size) {
    if (body.readyBegin_ < body.readyEnd_) {
      const std::size_t count = std::min(size - written, body.readyEnd_ - body.readyBegin_);
      std::memcpy(out + written, body.ready_.data() + body.readyBegin_, count);
      body.readyBegin_ += count;
      written += count;
    } else if (body.spareFilled_) {
      std::swap(body.ready_, body.spare_);
      body.readyBegin_ = 0;
      body.readyEnd_ = body.spareEnd_;
      body.spareFilled_ = false;
      if (!body.complete_) queueRefill(body);
    } else {
      break;
    }
  }
  const bool drained = body.complete_ && !body.spareFilled_ && body.readyBegin_ == body.readyEnd_;
  if (written == 0 && !drained) {
    body.paused_ = true;
    return {bodyRead::kind::wait, 0};
  }
  return {bodyRead::kind::bytes, written};
}

void bodyWorkers::rewind(streamedBody& body) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    jobDone_.wait(lock, [&body] { return body.pending_ != streamedBody::job::running; });
    if (body.pending_ == streamedBody::job::queued) {
      dropQueuedJob(body);
    }
    // A body that failed stays stopped: the run ends with its failure.
    if (body.failed_) {
      body.pending_ = streamedBody::job::none;
      return;
    }
    body.readyBegin_ = body.readyEnd_ = 0;
    body.spareFilled_ = false;
    body.complete_ = false;
    body.paused_ = false;
    body.form_.rewind();
    // Encoded here rather than queued, so that the resent request has bytes at once.
    body.pending_ = streamedBody::job::running;
  }
  runJob(body);
}

workerNews bodyWorkers::takeNews() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return std::exchange(news_, workerNews{});
}

void bodyWorkers::forget(streamedBody& body) {
  std::unique_lock<std::mutex> lock(mutex_);
  jobDone_.wait(lock, [&body] { return body.pending_ != streamedBody::job::running; });
  if (body.pending_ == streamedBody::job::queued) {
    dropQueuedJob(body);
    body.pending_ = streamedBody::job::none;
  }
}

}  // namespace tovrel
