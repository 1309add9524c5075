#pragma once
// Worker threads that do the file work of the uploads, so that the thread driving libcurl only
// copies ready bytes out: each body's counting pass, then the encoding of its spans, a few
// spans ahead of what is being sent. Every body has a small ring of span buffers, so memory
// stays bounded whatever the files' sizes: while the sending side drains one, workers fill the
// others, several at once for a large body.

#include <barrier>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "upload/body/form_body.h"
#include "upload/run/run_plan.h"

namespace tovrel {

class bodyWorkers;
class onlineImage;

/// One upload's body, produced by the workers and read by the driving thread through them.
/// Its state is the workers' own: only they touch it, under their lock or while they hold it.
/// The body of an image fetched from an address is counted once its fetch has ended.
class streamedBody {
 public:
  streamedBody(bodyWorkers& owner, std::size_t bodySlot, std::string filePath,
               uploadFormFrame formFrame);
  streamedBody(const streamedBody&) = delete;
  streamedBody& operator=(const streamedBody&) = delete;
  /// Waits for the workers still busy with this body, and for its fetch to forget it.
  ~streamedBody();

  /// The slot the workers' news names this body by.
  std::size_t slot() const { return slot_; }

  /// The exact length of the body in bytes, once its slot has come back as counted.
  std::uint64_t length() const { return form_.length(); }

  /// The size of the file it carries, once its slot has come back as counted.
  std::uint64_t fileSize() const { return form_.fileSize(); }

 private:
  friend class bodyWorkers;

  // One buffer of the ring: the text of span `span` once filled.
  struct spanBuffer {
    enum { free, encoding, filled } state = free;
    std::vector<char> bytes;  // as long as the body's longest span
    std::size_t span = 0;
    std::size_t length = 0;
  };

  bodyWorkers& workers_;
  const std::size_t slot_;
  onlineImage* const online_;  // the fetch of an address; null for a file
  const std::string path_;     // as diagnostics name it: an address without its password
  uploadFormFrame frame_;      // handed to `form_` by the counting pass
  formBody form_;              // written only by the counting pass; read by the span jobs

  // Guarded by the workers' lock.
  bool counted_ = false;
  bool failed_ = false;      // the file could not be read; nothing more is produced
  bool paused_ = false;      // the driver found nothing to send and paused the transfer
  std::size_t running_ = 0;  // jobs of this body that workers are running
  std::vector<spanBuffer> ring_;
  std::size_t nextToSend_ = 0;    // the span being read
  std::size_t sentInSpan_ = 0;    // bytes of it read so far
  std::size_t nextToEncode_ = 0;  // the next span to give a job
};

/// What the read of a body gave.
struct bodyRead {
  enum class kind { bytes, wait } what = kind::bytes;
  std::size_t count = 0;  // with `bytes`: 0 once the body is complete
};

/// What the workers finished since the driver last asked, as body slots.
struct workerNews {
  std::vector<std::size_t> counted;   // ready to be sent
  std::vector<std::size_t> refilled;  // paused, and now with bytes to send
};

/// Where the lanes of a run wait for each other while they start their workers: all lanes are
/// running, then each has started one worker, then all the others. A thread that one lane starts
/// early (another worker, a counting thread) so never takes the one another lane needs to run at
/// all, when the system allows the process few threads. A lane that cannot take part drops out.
using startLine = std::barrier<>;

/// The worker threads of one lane. A file that cannot be read stops its body and is reported
/// by `failure`, as the diagnostic "read image failed for PATH"; the workers never end the
/// process.
class bodyWorkers {
 public:
  /// Workers as `sizing` says (at least one thread), with its span buffers for every body being
  /// sent; `wake` is called from a worker whenever there is news for the driving thread. With
  /// `lanes`, the workers start in step with the other lanes' workers.
  bodyWorkers(const workerSizing& sizing, std::function<void()> wake, startLine* lanes = nullptr);
  bodyWorkers(const bodyWorkers&) = delete;
  bodyWorkers& operator=(const bodyWorkers&) = delete;
  ~bodyWorkers();

  /// Queues the counting pass of `body` and the encoding of its first span.
  void count(streamedBody& body);

  /// Wakes as many workers as the queued jobs call for. The driver calls it once a round, so
  /// that the counting passes and the small spans queued in one round share the wake-ups; `read`
  /// calls it itself only for what cannot wait for the round's end: a reader that found nothing
  /// ready, and large spans once a batch of them is due (the sizing's wakeBatch, or a body's
  /// last spans).
  void kick();

  /// Copies the next bytes of `body` into `out`. `wait` means nothing is ready yet: the caller
  /// pauses the transfer and resumes it when the body's slot comes back as refilled.
  bodyRead read(streamedBody& body, char* out, std::size_t size);

  /// Starts `body` again from its first byte.
  void rewind(streamedBody& body);

  /// Takes the news gathered since the last call.
  workerNews takeNews();

  /// Waits until no job of `body` is queued or running; called as it goes away.
  void forget(streamedBody& body);

  /// The first failure of the workers (a file that could not be read, no worker started), its
  /// error the diagnostic line; a success while there is none. The driver ends the run with it.
  platform::status failure();

 private:
  // A job: count the body (and encode its first span), or encode one span into a ring buffer.
  struct job {
    streamedBody* body;
    std::size_t buffer = 0;  // the ring buffer to fill; unused by a count
    std::size_t span = 0;
    bool counting = false;
  };
  friend class streamedBody;

  void startWorkers(std::size_t count);
  void queueCount(streamedBody& body);
  void work();
  void runCount(streamedBody& body);
  void runSpan(const job& next);
  static platform::result<std::size_t> encodeInto(streamedBody& body, std::size_t buffer,
                                                  std::size_t span);
  bool finishSpan(streamedBody& body, std::size_t buffer, std::size_t span,
                  const platform::result<std::size_t>& encoded);
  void queueSpans(streamedBody& body);
  std::size_t queuedJobs() const;
  job takeJob();
  void dropQueuedJobs(streamedBody& body);
  void waitUntilIdle(streamedBody& body, std::unique_lock<std::mutex>& lock);
  void failLocked(streamedBody& body, const platform::status& reason);

  const std::size_t spanBufferSize_;
  const std::size_t ringSize_;
  const std::size_t countingThreads_;  // the most threads that count one body
  const std::size_t wakeBatch_;        // queued spans that make a wake-up worth its cost
  const std::function<void()> wake_;
  std::mutex mutex_;
  std::condition_variable jobsChanged_;  // a job was queued, or the workers must stop
  std::condition_variable jobDone_;      // a running job ended
  std::deque<job> spans_;                // spans of bodies being sent
  std::deque<streamedBody*> counts_;     // counting passes of bodies not yet started
  workerNews news_;
  platform::status failure_;
  std::size_t awake_ = 0;          // workers not waiting for jobs
  std::size_t running_ = 0;        // workers running a job
  std::size_t countsRunning_ = 0;  // of them, those running a counting pass
  std::size_t countingLimit_ = 1;  // the most counting passes running at once
  bool spansDue_ = false;          // the queued spans are worth waking a worker for
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace tovrel
