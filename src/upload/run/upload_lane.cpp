#include "upload/run/upload_lane.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "platform/pause.h"
#include "upload/body/form_encoder.h"
#include "upload/fetch/online_image.h"
#include "upload/http/hop_end.h"
#include "upload/http/hop_setup.h"
#include "upload/http/hop_step.h"
#include "upload/http/reply_intake.h"
#include "upload/http/upload_headers.h"

namespace tovrel {

namespace {

constexpr std::chrono::milliseconds sampleInterval{100};
constexpr std::chrono::milliseconds heldWakeInterval{20};

// A round of libcurl's looks at every open transfer (libcurl 7.88 polls each one's socket) and
// sends at most one send buffer on each, while a server that drains its connections one at a
// time leaves most quick rounds one or two sockets to send on. With many transfers open about a
// quarter of the run's processor time went to such rounds, so rounds start no more often than
// every roundSpacingPerTransfer for each open transfer: fewer, fuller rounds. A round can still
// hand every transfer a send buffer (64 KiB at least), so the spacing never holds a lane below
// 64 KiB per 15 µs, about 4 GB/s, more than one sending thread moves; a lane whose rounds take
// longer than their share (a large body, a slow server) never waits.
constexpr std::chrono::microseconds roundSpacingPerTransfer{15};

}  // namespace

uploadLane::uploadLane(const uploadSettings& settings, laneFiles files,
                       std::vector<apiResult>& results, const runPlan& plan, laneGauge& gauge,
                       bool sampling)
    : settings_(settings),
      files_(std::move(files)),
      results_(results),
      gauge_(gauge),
      multi_(curl_multi_init()),
      sampling_(sampling),
      prepareLimit_(plan.preparedPerLane),
      openLimit_(plan.openPerLane),
      sendBuffer_(plan.sendBuffer),
      plan_(plan),
      exchanges_(files_.size()) {
  setUpFailure_ = startUp();
}

uploadLane::~uploadLane() = default;

platform::status uploadLane::startUp() {
  if (!multi_) return {"starting the HTTP client failed: out of memory"};
  // libcurl keeps finished connections for reuse; together they must stay within the lane's
  // share of the descriptors. Every open exchange fits on one HTTP/2 connection as a stream of
  // its own.
  const long connections = long(openLimit_);
  if (curl_multi_setopt(multi_.get(), CURLMOPT_MAX_TOTAL_CONNECTIONS, connections) != CURLM_OK ||
      curl_multi_setopt(multi_.get(), CURLMOPT_MAXCONNECTS, connections) != CURLM_OK ||
      curl_multi_setopt(multi_.get(), CURLMOPT_MAX_CONCURRENT_STREAMS,
                        long(streamsPerConnection)) != CURLM_OK) {
    return {"starting the HTTP client failed: setting the connection limit"};
  }
  return {};
}

// Sets up exchanges for the next files of the lane's share, as far as the preparation limit allows,
// and queues their counting passes.
void uploadLane::prepareExchanges() {
  while (unfinished_ < prepareLimit_) {
    const std::optional<std::size_t> slot = files_.take();
    if (!slot) return;
    ++unfinished_;
    if (platform::status prepared = prepare(*slot); !prepared) {
      setUpFailure_ = std::move(prepared);
      return;
    }
  }
}

platform::status uploadLane::prepare(std::size_t slot) {
  const std::string& path = files_.path(slot);
  auto exchange = std::make_unique<uploadExchange>(settings_, *workers_, goaways_);
  aimFirstHop(exchange->request, settings_.Address, settings_.Environment.proxies);
  const uploadFormFields fields{settings_.Album, std::to_string(settings_.Expiry),
                                uploadFileName(path), settings_.Sender, settings_.Description};
  exchange->body = std::make_unique<streamedBody>(*workers_, slot, path, buildFormFrame(fields));
  exchange->easy.reset(curl_easy_init());
  if (!exchange->easy)
    return {exchange->where() + ": setting up the request failed: out of memory"};
  if (platform::status set = setFixedOptions(*exchange); !set) return set;
  streamedBody& body = *exchange->body;
  exchanges_[slot] = std::move(exchange);
  // The request starts once a worker has counted the body (see takeWorkerNews).
  workers_->count(body);
  return {};
}

// Sets up the exchange's current hop and hands it to the multi handle.
platform::status uploadLane::startHop(uploadExchange& exchange) {
  if (platform::status set = setUpHop(exchange); !set) return set;
  const CURLMcode added = curl_multi_add_handle(multi_.get(), exchange.easy.get());
  if (added != CURLM_OK) return {exchange.where() + ": " + curl_multi_strerror(added)};
  return {};
}

// Handles the end of the exchange's current hop: a redirect starts the next hop, a reply goes
// into the exchange's slot and frees the exchange.
platform::status uploadLane::finishHop(uploadExchange& exchange, CURLcode code) {
  curl_multi_remove_handle(multi_.get(), exchange.easy.get());
  platform::result<hopEnd> ended = endOfHop(exchange, code);
  if (!ended) return {std::move(ended.error)};
  hopEnd& end = ended.value;
  switch (end.what) {
    case hopEnd::kind::redirected:
      if (platform::status stepped =
              stepToRedirect(exchange.request, end.status, end.next, settings_.Environment.proxies);
          !stepped) {
        return stepped;
      }
      if (exchange.request.post) exchange.workers.rewind(*exchange.body);
      // The rewind of the body for the next hop may have found the file unreadable.
      if (platform::status read = workers_->failure(); !read) return read;
      return startHop(exchange);
    case hopEnd::kind::resent:
      // The server refused the stream, or did not read the whole body (see judgeHop): the hop
      // goes out again from the body's first byte; in the second case on a connection of its
      // own, where no other stream takes the reply's frames.
      stepToResend(exchange.request, end.alone);
      if (exchange.request.post) exchange.workers.rewind(*exchange.body);
      if (platform::status read = workers_->failure(); !read) return read;
      return startHop(exchange);
    case hopEnd::kind::replied:
      break;
  }
  const std::size_t slot = exchange.body->slot();
  results_[slot] = std::move(end.record);
  --unfinished_;
  ++filesFinished_;
  fileBytesFinished_ += exchange.body->fileSize();
  open_.erase(std::find(open_.begin(), open_.end(), &exchange));
  exchanges_[slot].reset();  // frees the handle and the body
  --openExchanges_;
  return {};
}

// Finishes every hop libcurl reports as done.
platform::status uploadLane::finishDoneHops() {
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_.get(), &queued)) {
    if (message->msg != CURLMSG_DONE) continue;
    void* user = nullptr;
    curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &user);
    auto& exchange = *static_cast<uploadExchange*>(user);
    if (platform::status finished = finishHop(exchange, message->data.result); !finished) {
      return finished;
    }
  }
  return {};
}

// Opens the counted exchanges that wait, as far as the limit allows.
platform::status uploadLane::openWaitingExchanges() {
  while (!waitingToOpen_.empty() && openExchanges_ < openLimit_) {
    uploadExchange& exchange = *exchanges_[waitingToOpen_.front()];
    waitingToOpen_.pop_front();
    // The time limit starts with the request, as the file has been read once by now.
    exchange.deadline = exchangeClock::now() + exchangeTimeLimit;
    exchange.sendBuffer = sendBufferFor(sendBuffer_, exchange.body->length());
    if (platform::status started = startHop(exchange); !started) return started;
    open_.push_back(&exchange);
    ++openExchanges_;
  }
  return {};
}

// Starts the exchanges whose bodies the workers have counted, and resumes the transfers that
// were paused waiting for the workers. A file the workers could not read ends the lane first.
platform::status uploadLane::takeWorkerNews() {
  if (platform::status read = workers_->failure(); !read) return read;
  const workerNews news = workers_->takeNews();
  for (const std::size_t slot : news.counted) {
    // Checked as the request is about to be made, so that a file that cannot be read is
    // reported first; the token itself is never shown.
    if (!isSendableHeaderValue(settings_.Token)) {
      return {R"(invalid value for header "Authorization": it holds a control character)"};
    }
    waitingToOpen_.push_back(slot);
  }
  if (platform::status opened = openWaitingExchanges(); !opened) return opened;
  for (const std::size_t slot : news.refilled) {
    // A finished exchange needs no resuming, nor one whose sending waits for its reply.
    const std::unique_ptr<uploadExchange>& exchange = exchanges_[slot];
    if (exchange && !exchange->reply.attempt.holdingBody) {
      curl_easy_pause(exchange->easy.get(), CURLPAUSE_CONT);
    }
  }
  return {};
}

// A transfer whose sending waits for its reply (see takeHeader) is woken every
// heldWakeInterval until the reply is whole: libcurl 7.88 may hold the rest of a reply of
// another stream's read in its buffers, or have lost it with the stream, and looks again only
// when the connection brings more. Resuming has it look; the read callback pauses the sending
// again. Whether any waits is returned, so that the lane polls no longer than the interval.
// One whose reply has stopped coming goes on sending (see tendHeldBody).
bool uploadLane::wakeHeldTransfers() {
  bool holding = false;
  const exchangeClock::time_point now = exchangeClock::now();
  for (uploadExchange* exchange : open_) {
    const heldBody held = tendHeldBody(exchange->reply, now);
    if (held == heldBody::notHeld) continue;
    if (held == heldBody::released) {
      curl_easy_pause(exchange->easy.get(), CURLPAUSE_CONT);
      continue;
    }
    holding = true;
    if (now < nextWake_) continue;
    curl_easy_pause(exchange->easy.get(), CURLPAUSE_CONT);
  }
  if (now >= nextWake_) nextWake_ = now + heldWakeInterval;
  return holding;
}

// Publishes where the lane stands, in bytes of the files: each body's share sent, scaled to
// its file's size. A file counts towards the total once a worker has counted its body, which
// is when its exchange starts.
void uploadLane::publishProgress() {
  progressSample sample{filesFinished_, 0, fileBytesFinished_, fileBytesFinished_, 0};
  for (const auto& exchange : exchanges_) {
    if (!exchange || !exchange->started()) continue;
    const std::uint64_t length = exchange->body->length();
    // A hop without the body (a GET after a redirect) follows one that sent it all.
    curl_off_t sent = curl_off_t(length);
    if (exchange->request.post)
      curl_easy_getinfo(exchange->easy.get(), CURLINFO_SIZE_UPLOAD_T, &sent);
    const std::uint64_t bodySent = std::min<std::uint64_t>(std::uint64_t(sent), length);
    sample.bytesTotal += exchange->body->fileSize();
    sample.bytesSent += fileBytesSent(bodySent, length, exchange->body->fileSize());
    if (bodySent == length) ++sample.awaitingReply;
  }
  gauge_.publish(sample);
}

void laneGauge::publish(const progressSample& sample) {
  const std::lock_guard<std::mutex> lock(mutex_);
  sample_ = sample;
}

progressSample laneGauge::read() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return sample_;
}

// One round: prepares and starts what it can, lets libcurl send and receive, and finishes the
// hops that ended.
platform::status uploadLane::step() {
  prepareExchanges();
  if (!setUpFailure_) return setUpFailure_;
  if (platform::status news = takeWorkerNews(); !news) return news;
  int running = 0;
  const CURLMcode performed = curl_multi_perform(multi_.get(), &running);
  if (performed != CURLM_OK) {
    return {std::string("running the uploads failed: ") + curl_multi_strerror(performed)};
  }
  // A rewind within a callback may have found a file unreadable.
  if (platform::status read = workers_->failure(); !read) return read;
  if (platform::status finished = finishDoneHops(); !finished) return finished;
  holding_ = wakeHeldTransfers();
  return openWaitingExchanges();
}

// Waits out what is left of the round's share of time (see roundSpacingPerTransfer) before the
// lane waits for libcurl. A stop or the workers' news that comes meanwhile wakes the lane only
// then, at most one spacing later: the pause itself hears nothing.
void uploadLane::spaceRounds() {
  const exchangeClock::time_point due = roundStarted_ + open_.size() * roundSpacingPerTransfer;
  const exchangeClock::time_point now = exchangeClock::now();
  if (now < due) {
    platform::pauseBriefly(std::chrono::duration_cast<std::chrono::microseconds>(due - now));
  }
  roundStarted_ = exchangeClock::now();
}

platform::status uploadLane::run(startLine& lanesStarting, std::stop_token stop) {
  if (!setUpFailure_) {
    lanesStarting.arrive_and_drop();
    return setUpFailure_;
  }
  // A stop wakes the lane from its wait for libcurl.
  const std::stop_callback wakeOnStop(stop, [this] { curl_multi_wakeup(multi_.get()); });
  // The workers start on the lane's own thread, so that the lanes start theirs side by side.
  workers_.emplace(
      plan_.workers, [this] { curl_multi_wakeup(multi_.get()); }, &lanesStarting);
  if (platform::status read = workers_->failure(); !read) return read;
  while (true) {
    if (stop.stop_requested()) return {};
    if (platform::status stepped = step(); !stepped) return stepped;
    if (unfinished_ == 0 && files_.drained()) break;
    if (sampling_) {
      const exchangeClock::time_point now = exchangeClock::now();
      if (now >= nextSample_) {
        publishProgress();
        nextSample_ = now + sampleInterval;
      }
    }
    workers_->kick();
    spaceRounds();
    const int wait = int(holding_    ? heldWakeInterval.count()
                         : sampling_ ? sampleInterval.count()
                                     : 1000);
    const CURLMcode polled = curl_multi_poll(multi_.get(), nullptr, 0, wait, nullptr);
    if (polled != CURLM_OK) {
      return {std::string("waiting for the uploads failed: ") + curl_multi_strerror(polled)};
    }
  }
  publishProgress();
  return {};
}

}  // namespace tovrel
