#include "upload/upload_driver.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "platform/descriptors.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "progress/progress_meter.h"
#include "upload/exchange_budget.h"
#include "upload/form_encoder.h"
#include "upload/hop_end.h"
#include "upload/hop_setup.h"
#include "upload/redirect_step.h"
#include "upload/upload_headers.h"

namespace tovrel {

uploadDriver::uploadDriver(const uploadSettings& settings, std::size_t slots)
    : settings_(settings),
      multi_(curl_multi_init()),
      results_(slots),
      // The chunks are shared by the open exchanges, two each; the prepared ones waiting to
      // open hold one each, their first.
      workers_(workerCountFor(slots), chunkSizeFor(std::min(slots, streamsPerConnection)),
               [this] { curl_multi_wakeup(multi_.get()); }),
      exchanges_(slots) {
  if (global_.code() != CURLE_OK) {
    endRun(std::string("starting the HTTP client failed: ") + curl_easy_strerror(global_.code()));
  }
  if (!multi_) endRun("starting the HTTP client failed: out of memory");
  if (const std::optional<std::string> failed = workers_.failure()) endRun(*failed);
  openLimit_ = exchangesAtOnce(platform::openDescriptorLimit(), workerCountFor(slots));
  prepareLimit_ = 2 * openLimit_;
  // libcurl keeps finished connections for reuse; together they must stay within the limit.
  // Every open exchange fits on one HTTP/2 connection as a stream of its own.
  const long connections = long(openLimit_);
  if (curl_multi_setopt(multi_.get(), CURLMOPT_MAX_TOTAL_CONNECTIONS, connections) != CURLM_OK ||
      curl_multi_setopt(multi_.get(), CURLMOPT_MAXCONNECTS, connections) != CURLM_OK ||
      curl_multi_setopt(multi_.get(), CURLMOPT_MAX_CONCURRENT_STREAMS,
                        long(streamsPerConnection)) != CURLM_OK) {
    endRun("starting the HTTP client failed: setting the connection limit");
  }
}

uploadDriver::~uploadDriver() = default;

void uploadDriver::endRun(const std::string& failure) { logFatal(failure); }

void uploadDriver::add(const std::string& path, std::size_t slot) {
  ++unfinished_;
  notPrepared_.push_back({path, slot});
}

// Sets up the exchanges of the files not yet prepared, as far as the preparation limit allows,
// and queues their counting passes.
void uploadDriver::prepareExchanges() {
  while (!notPrepared_.empty() && preparedExchanges_ < prepareLimit_) {
    prepare(notPrepared_.front().path, notPrepared_.front().slot);
    notPrepared_.pop_front();
    ++preparedExchanges_;
  }
}

void uploadDriver::prepare(const std::string& path, std::size_t slot) {
  auto exchange = std::make_unique<uploadExchange>(settings_, workers_);
  exchange->url = settings_.Address;
  const uploadFormFields fields{settings_.Album, std::to_string(settings_.Expiry),
                                platform::baseName(path), settings_.Sender, settings_.Description};
  exchange->body = std::make_unique<streamedBody>(workers_, slot, path, buildFormFrame(fields));
  exchange->easy.reset(curl_easy_init());
  if (!exchange->easy) endRun(exchange->where() + ": setting up the request failed: out of memory");
  if (const std::optional<std::string> failed = setFixedOptions(*exchange)) endRun(*failed);
  streamedBody& body = *exchange->body;
  exchanges_[slot] = std::move(exchange);
  // The request starts once a worker has counted the body (see takeWorkerNews).
  workers_.count(body);
}

// Sets up the exchange's current hop and hands it to the multi handle.
std::optional<std::string> uploadDriver::startHop(uploadExchange& exchange) {
  if (std::optional<std::string> failed = setUpHop(exchange)) return failed;
  const CURLMcode added = curl_multi_add_handle(multi_.get(), exchange.easy.get());
  if (added != CURLM_OK) return exchange.where() + ": " + curl_multi_strerror(added);
  return std::nullopt;
}

// Handles the end of the exchange's current hop: a redirect starts the next hop, a reply goes
// into the exchange's slot and frees the exchange.
std::optional<std::string> uploadDriver::finishHop(uploadExchange& exchange, CURLcode code) {
  curl_multi_remove_handle(multi_.get(), exchange.easy.get());
  hopEnd end = endOfHop(exchange, code);
  switch (end.what) {
    case hopEnd::kind::failed:
      return end.failure;
    case hopEnd::kind::redirected:
      if (std::optional<std::string> failed = stepToRedirect(exchange, end.status, end.next)) {
        return failed;
      }
      // The rewind of the body for the next hop may have found the file unreadable.
      if (std::optional<std::string> failed = workers_.failure()) return failed;
      return startHop(exchange);
    case hopEnd::kind::replied:
      break;
  }
  const std::size_t slot = exchange.body->slot();
  results_[slot] = std::move(end.record);
  --unfinished_;
  bytesFinished_ += exchange.body->length();
  exchanges_[slot].reset();  // frees the handle and the body
  --openExchanges_;
  --preparedExchanges_;
  return std::nullopt;
}

// Finishes every hop libcurl reports as done.
std::optional<std::string> uploadDriver::finishDoneHops() {
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_.get(), &queued)) {
    if (message->msg != CURLMSG_DONE) continue;
    void* user = nullptr;
    curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &user);
    auto& exchange = *static_cast<uploadExchange*>(user);
    if (std::optional<std::string> failed = finishHop(exchange, message->data.result)) {
      return failed;
    }
  }
  return std::nullopt;
}

// Opens the counted exchanges that wait, as far as the limit allows.
std::optional<std::string> uploadDriver::openWaitingExchanges() {
  while (!waitingToOpen_.empty() && openExchanges_ < openLimit_) {
    uploadExchange& exchange = *exchanges_[waitingToOpen_.front()];
    waitingToOpen_.pop_front();
    // The time limit starts with the request, as the file has been read once by now.
    exchange.deadline = exchangeClock::now() + exchangeTimeLimit;
    if (std::optional<std::string> failed = startHop(exchange)) return failed;
    ++openExchanges_;
  }
  return std::nullopt;
}

// Starts the exchanges whose bodies the workers have counted, and resumes the transfers that
// were paused waiting for the workers. A file the workers could not read ends the run first.
std::optional<std::string> uploadDriver::takeWorkerNews() {
  if (std::optional<std::string> failed = workers_.failure()) return failed;
  const workerNews news = workers_.takeNews();
  for (const std::size_t slot : news.counted) {
    // Checked as the request is about to be made, so that a file that cannot be read is
    // reported first; the token itself is never shown.
    if (!isSendableHeaderValue(settings_.Token)) {
      return R"(invalid value for header "Authorization": it holds a control character)";
    }
    waitingToOpen_.push_back(slot);
  }
  if (std::optional<std::string> failed = openWaitingExchanges()) return failed;
  for (const std::size_t slot : news.refilled) {
    // A finished exchange needs no resuming.
    if (exchanges_[slot]) curl_easy_pause(exchanges_[slot]->easy.get(), CURLPAUSE_CONT);
  }
  return std::nullopt;
}

// Where the run stands, for the progress line. A body counts towards the total once a worker
// has counted it, which is when its exchange starts.
progressSample uploadDriver::sampleProgress() const {
  progressSample sample{exchanges_.size() - unfinished_, exchanges_.size(), bytesFinished_,
                        bytesFinished_};
  for (const auto& exchange : exchanges_) {
    if (!exchange || !exchange->started()) continue;
    const std::uint64_t length = exchange->body->length();
    curl_off_t sent = 0;
    if (exchange->post) curl_easy_getinfo(exchange->easy.get(), CURLINFO_SIZE_UPLOAD_T, &sent);
    sample.bytesTotal += length;
    sample.bytesSent += std::min<std::uint64_t>(std::uint64_t(sent), length);
  }
  return sample;
}

std::vector<apiResult> uploadDriver::run() {
  progressMeter progress = stderrProgressMeter();
  while (unfinished_ > 0) {
    prepareExchanges();
    if (std::optional<std::string> failed = takeWorkerNews()) endRun(*failed);
    int running = 0;
    const CURLMcode performed = curl_multi_perform(multi_.get(), &running);
    if (performed != CURLM_OK) {
      endRun(std::string("running the uploads failed: ") + curl_multi_strerror(performed));
    }
    // A rewind within a callback may have found a file unreadable.
    if (std::optional<std::string> failed = workers_.failure()) endRun(*failed);
    if (std::optional<std::string> failed = finishDoneHops()) endRun(*failed);
    if (unfinished_ == 0) break;
    if (std::optional<std::string> failed = openWaitingExchanges()) endRun(*failed);
    const exchangeClock::time_point now = exchangeClock::now();
    if (progress.isDue(now)) progress.update(sampleProgress(), now);
    workers_.kick();
    const int wait = int(progress.pollInterval(std::chrono::milliseconds(1000)).count());
    const CURLMcode polled = curl_multi_poll(multi_.get(), nullptr, 0, wait, nullptr);
    if (polled != CURLM_OK) {
      endRun(std::string("waiting for the uploads failed: ") + curl_multi_strerror(polled));
    }
  }
  progress.finish();
  return std::move(results_);
}

}  // namespace tovrel
