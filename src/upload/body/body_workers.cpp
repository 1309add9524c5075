#include "upload/body/body_workers.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <utility>

#include "base/quote.h"
#include "upload/fetch/online_image.h"
#include "upload/net/redacted_url.h"

namespace tovrel {

namespace {

// Jobs waiting per awake worker before one more is woken: waking a thread costs about as much
// as encoding a small span, so a few workers that stay busy beat many that sleep in turn. Large
// spans are worth a worker each.
constexpr std::size_t jobsPerWorker = 4;
constexpr std::size_t largeSpan = 256 * 1024;

}  // namespace

streamedBody::streamedBody(bodyWorkers& owner, std::size_t bodySlot, std::string filePath,
                           uploadFormFrame formFrame)
    : workers_(owner),
      slot_(bodySlot),
      online_(findOnlineImage(filePath)),
      path_(online_ != nullptr ? redactedUrl(filePath) : std::move(filePath)),
      frame_(std::move(formFrame)),
      form_(formBody::spanBytesFor(owner.spanBufferSize_), keptLimits{}, owner.countingThreads_) {}

streamedBody::~streamedBody() {
  if (online_ != nullptr) online_->forget(this);
  workers_.forget(*this);
}

bodyWorkers::bodyWorkers(const workerSizing& sizing, std::function<void()> wake, startLine* lanes)
    : spanBufferSize_(sizing.spanBuffer),
      ringSize_(std::max<std::size_t>(sizing.ringSize, 2)),
      countingThreads_(std::max<std::size_t>(sizing.countingThreads, 1)),
      wakeBatch_(std::clamp<std::size_t>(sizing.wakeBatch, 1, ringSize_)),
      wake_(std::move(wake)) {
  if (lanes != nullptr) lanes->arrive_and_wait();  // every lane is running
  startWorkers(1);
  if (lanes != nullptr && threads_.empty()) lanes->arrive_and_drop();
  if (!threads_.empty()) {
    if (lanes != nullptr) lanes->arrive_and_wait();  // every lane has a worker
    startWorkers(std::max<std::size_t>(sizing.threads, 1));
    if (lanes != nullptr) lanes->arrive_and_wait();  // every lane has its workers
  }
  // A counting pass may take long (a large file on slow storage, a pipe whose writer is slow),
  // and span jobs feed transfers already under way, whose time is running. So one worker is
  // never given a count: whatever the counts wait for, span jobs still find a worker. Until
  // the workers are all started, one count at a time is the safe limit.
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    countingLimit_ = std::max<std::size_t>(threads_.size(), 2) - 1;
  }
  jobsChanged_.notify_all();
}

// Starts workers until there are `count`. Fewer workers only make the run slower; none at all
// would stall it, and is the failure the driver ends the run with.
void bodyWorkers::startWorkers(std::size_t count) {
  try {
    while (threads_.size() < count) threads_.emplace_back([this] { work(); });
  } catch (const std::system_error& error) {
    if (threads_.empty()) {
      const std::lock_guard<std::mutex> lock(mutex_);
      failure_ = {std::string("starting the upload workers failed: ") + error.what()};
    }
  }
}

bodyWorkers::~bodyWorkers() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  jobsChanged_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

// A fetched image is counted once its fetch has ended; the wait holds no worker, so the counts
// of the other files go on meanwhile.
void bodyWorkers::count(streamedBody& body) {
  if (body.online_ == nullptr) {
    queueCount(body);
    return;
  }
  body.online_->whenFetched(&body, [this, &body] {
    queueCount(body);
    wake_();  // the driving thread wakes the workers for it on its next round
  });
}

void bodyWorkers::queueCount(streamedBody& body) {
  const std::lock_guard<std::mutex> lock(mutex_);
  counts_.push_back(&body);
}

// Gives a job to every free buffer of the ring, in the order the spans are sent: span k goes
// into buffer k modulo the ring's size, once the span before it there has been read.
void bodyWorkers::queueSpans(streamedBody& body) {
  while (body.nextToEncode_ < body.form_.spanCount()) {
    const std::size_t buffer = body.nextToEncode_ % body.ring_.size();
    streamedBody::spanBuffer& slot = body.ring_[buffer];
    if (slot.state != streamedBody::spanBuffer::free) return;
    slot.state = streamedBody::spanBuffer::encoding;
    spans_.push_back({&body, buffer, body.nextToEncode_, false});
    ++body.nextToEncode_;
  }
}

std::size_t bodyWorkers::queuedJobs() const {
  return spans_.size() + (countsRunning_ < countingLimit_ ? counts_.size() : 0);
}

// Spans first: they feed transfers already under way, while a count may read a whole large
// file before its request can start.
bodyWorkers::job bodyWorkers::takeJob() {
  if (!spans_.empty()) {
    const job next = spans_.front();
    spans_.pop_front();
    if (spans_.empty()) spansDue_ = false;
    return next;
  }
  streamedBody* body = counts_.front();
  counts_.pop_front();
  return {body, 0, 0, true};
}

void bodyWorkers::dropQueuedJobs(streamedBody& body) {
  const auto ofBody = [&body](const job& queued) { return queued.body == &body; };
  spans_.erase(std::remove_if(spans_.begin(), spans_.end(), ofBody), spans_.end());
  if (spans_.empty()) spansDue_ = false;
  counts_.erase(std::remove(counts_.begin(), counts_.end(), &body), counts_.end());
}

void bodyWorkers::kick() {
  std::size_t wake = 0;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Spans not yet due wait for more, or for a worker already awake to take them.
    const std::size_t jobs = queuedJobs() - (spansDue_ ? 0 : spans_.size());
    if (jobs == 0) return;
    // Workers busy with a job cannot take a queued one, so only the idle ones count as awake.
    const std::size_t idle = awake_ - running_;
    const std::size_t perWorker = spanBufferSize_ >= largeSpan ? wakeBatch_ : jobsPerWorker;
    const std::size_t wanted =
        std::min(threads_.size() - running_, (jobs + perWorker - 1) / perWorker);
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
    const job next = takeJob();
    ++next.body->running_;
    ++running_;
    if (next.counting) ++countsRunning_;
    lock.unlock();
    if (next.counting) {
      runCount(*next.body);
    } else {
      runSpan(next);
    }
    lock.lock();
    --running_;
    if (next.counting) --countsRunning_;
  }
}

// Stops `body` for good and keeps the first failure for the driver, which ends the run. The path
// may hold any byte but must not split the line or reach the terminal as a control.
void bodyWorkers::failLocked(streamedBody& body, const platform::status& reason) {
  body.failed_ = true;
  if (!failure_) return;
  failure_.error = "read image failed for " + escapeUnprintable(body.path_);
  if (reason.error != formBody::unreadable)
    failure_.error += ": " + escapeUnprintable(reason.error);
}

platform::status bodyWorkers::failure() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return failure_;
}

// Ends a job of `body` that encoded span `span` into ring buffer `buffer`, under the lock: the
// span is ready, or the body has failed. Whether the driver must hear of it: a reader paused
// on this span can resume, or the run must end.
bool bodyWorkers::finishSpan(streamedBody& body, std::size_t buffer, std::size_t span,
                             const platform::result<std::size_t>& encoded) {
  --body.running_;
  if (!encoded) {
    failLocked(body, {encoded.error});
    return true;
  }
  streamedBody::spanBuffer& slot = body.ring_[buffer];
  slot.state = streamedBody::spanBuffer::filled;
  slot.span = span;
  slot.length = encoded.value;
  if (!body.paused_ || span != body.nextToSend_) return false;
  body.paused_ = false;
  news_.refilled.push_back(body.slot_);
  return true;
}

// Encodes span `span` into ring buffer `buffer`, which the calling job holds. A buffer is made
// when it is first filled, so that a body waiting to be sent holds only its first one.
platform::result<std::size_t> bodyWorkers::encodeInto(streamedBody& body, std::size_t buffer,
                                                      std::size_t span) {
  std::vector<char>& bytes = body.ring_[buffer].bytes;
  if (bytes.empty()) bytes.resize(body.form_.longestSpan());
  return body.form_.encodeSpan(span, bytes.data());
}

// Counts the body, sets up its ring and encodes its first span, so that its request starts
// with bytes to send. A body of one span is encoded by the count itself, which reads its file
// once. The body is held by this job alone until it is counted.
void bodyWorkers::runCount(streamedBody& body) {
  platform::status prepared;
  std::vector<char> wholeText;
  if (body.online_ == nullptr) {
    prepared = body.form_.prepare(body.path_, std::move(body.frame_), &wholeText);
  } else if (platform::result<std::shared_ptr<const keptBytes>> fetched =
                 body.online_->takeBody()) {
    prepared = body.form_.prepareKept(std::move(fetched.value), std::move(body.frame_));
  } else {
    prepared = {std::move(fetched.error)};
  }
  const bool counted = bool(prepared);
  platform::result<std::size_t> first;
  if (counted) {
    body.ring_.resize(std::min(ringSize_, body.form_.spanCount()));
    if (wholeText.empty()) {
      first = encodeInto(body, 0, 0);
    } else {
      first = {wholeText.size(), {}};
      body.ring_[0].bytes = std::move(wholeText);
    }
  }
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!counted) {
      --body.running_;
      failLocked(body, prepared);
    } else if (finishSpan(body, 0, 0, first); first) {
      body.counted_ = true;
      body.nextToEncode_ = 1;
      queueSpans(body);
      spansDue_ = !spans_.empty();
      news_.counted.push_back(body.slot_);
    }
  }
  jobDone_.notify_all();
  wake_();
}

void bodyWorkers::runSpan(const job& next) {
  streamedBody& body = *next.body;
  const platform::result<std::size_t> encoded = encodeInto(body, next.buffer, next.span);
  bool news = false;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    news = finishSpan(body, next.buffer, next.span, encoded);
  }
  jobDone_.notify_all();
  if (news) wake_();
}

// The bytes are copied without the lock: a filled buffer is the reader's alone until it frees
// it, and the workers must not wait for a large copy to finish their own spans. Small spans
// queued for the freed buffers wait for the driver's kick at the end of its round, while their
// transfers send the spans already filled: one wake-up for the round's spans costs the sending
// thread far less than one for each (on many small spans, about a tenth of the processor time).
// A large span is handed out at once, as is whatever a reader with nothing ready waits for.
bodyRead bodyWorkers::read(streamedBody& body, char* out, std::size_t size) {
  std::unique_lock<std::mutex> lock(mutex_);
  std::size_t written = 0;
  bool queued = false;
  const std::size_t spans = body.form_.spanCount();
  while (written < size && body.nextToSend_ < spans && !body.failed_) {
    streamedBody::spanBuffer& slot = body.ring_[body.nextToSend_ % body.ring_.size()];
    if (slot.state != streamedBody::spanBuffer::filled || slot.span != body.nextToSend_) break;
    const std::size_t count = std::min(size - written, slot.length - body.sentInSpan_);
    const char* const from = slot.bytes.data() + body.sentInSpan_;
    lock.unlock();
    std::memcpy(out + written, from, count);
    lock.lock();
    body.sentInSpan_ += count;
    written += count;
    if (body.sentInSpan_ == slot.length) {
      slot.state = streamedBody::spanBuffer::free;
      body.sentInSpan_ = 0;
      ++body.nextToSend_;
      queueSpans(body);
      queued = true;
    }
  }
  const bool waiting = written == 0 && (body.nextToSend_ < spans || body.failed_);
  if (waiting) body.paused_ = true;
  // A reader with nothing ready cannot wait for a batch, nor can the body's last spans.
  const bool due =
      !spans_.empty() &&
      (waiting || (queued && (spans_.size() >= wakeBatch_ || body.nextToEncode_ == spans)));
  if (due) spansDue_ = true;
  const bool now = due && (waiting || spanBufferSize_ >= largeSpan);
  lock.unlock();
  if (now) kick();
  if (waiting) return {bodyRead::kind::wait, 0};
  return {bodyRead::kind::bytes, written};
}

void bodyWorkers::waitUntilIdle(streamedBody& body, std::unique_lock<std::mutex>& lock) {
  jobDone_.wait(lock, [&body] { return body.running_ == 0; });
  dropQueuedJobs(body);
}

void bodyWorkers::rewind(streamedBody& body) {
  std::unique_lock<std::mutex> lock(mutex_);
  waitUntilIdle(body, lock);
  // A body that failed stays stopped: the run ends with its failure.
  if (body.failed_ || !body.counted_) return;
  for (streamedBody::spanBuffer& slot : body.ring_) slot.state = streamedBody::spanBuffer::free;
  body.nextToSend_ = 0;
  body.sentInSpan_ = 0;
  body.paused_ = false;
  // The first span is encoded here rather than queued, so that the resent request has bytes at
  // once.
  body.ring_[0].state = streamedBody::spanBuffer::encoding;
  body.nextToEncode_ = 1;
  ++body.running_;
  lock.unlock();
  const platform::result<std::size_t> first = encodeInto(body, 0, 0);
  lock.lock();
  finishSpan(body, 0, 0, first);
  if (!body.failed_) queueSpans(body);
  spansDue_ = !spans_.empty();
  lock.unlock();
  jobDone_.notify_all();
}

workerNews bodyWorkers::takeNews() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return std::exchange(news_, workerNews{});
}

void bodyWorkers::forget(streamedBody& body) {
  std::unique_lock<std::mutex> lock(mutex_);
  waitUntilIdle(body, lock);
}

}  // namespace tovrel
