#include "upload/fetch/online_image.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stop_token>
#include <system_error>
#include <utility>

#include "base/hex.h"
#include "base/quote.h"
#include "platform/paths.h"
#include "upload/http/curl_options.h"
#include "upload/http/exchange_callbacks.h"
#include "upload/http/redirect_policy.h"
#include "upload/http/request_target.h"
#include "upload/http/upload_exchange.h"
#include "upload/net/parsed_url.h"
#include "upload/net/proxy_choice.h"
#include "upload/net/redacted_url.h"
#include "upload/net/tls_settings.h"

namespace tovrel {

namespace {

// The most fetches under way at once: a few addresses are fetched side by side, a long list in
// turn, so that a page full of images takes no thread per image.
constexpr std::size_t mostFetchesAtOnce = 4;

// The most of the body of a redirect or a refusal that is read before the reply is cut off.
constexpr std::size_t mostPassedOver = 64 * 1024;

std::atomic<onlineFetches*> fetchesUnderWay{nullptr};

std::string fetchTimeLimitFailure() {
  return "the " + timeLimitText() + " time limit for the fetch ran out";
}

// `text` with every "%XX" turned into its byte.
std::string percentDecoded(const std::string& text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && isHexDigit(text[i + 1]) &&
        isHexDigit(text[i + 2])) {
      decoded += char(hexDigitValue(text[i + 1]) * 16 + hexDigitValue(text[i + 2]));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

// `url` without its user name and password.
std::string withoutCredentials(const std::string& url) {
  const curlUrl parsed = parsedUrl(url);
  if (!parsed) return url;
  curl_url_set(parsed.get(), CURLUPART_USER, nullptr, 0);
  curl_url_set(parsed.get(), CURLUPART_PASSWORD, nullptr, 0);
  return urlPart(parsed.get(), CURLUPART_URL).value_or(url);
}

// One request of a fetch, as its callbacks see it.
struct fetchHop {
  CURL* easy = nullptr;
  std::shared_ptr<keptBytes> body;
  std::size_t passedOver = 0;  // bytes of the body of a reply that is not a success
  bool notKept = false;        // that body was cut off
  std::string keptFailure;     // why the body could not be kept
  bool outOfDescriptors = false;
  std::stop_token stop;  // the run is over: the fetch ends where it is
};

bool isSuccess(long status) { return status >= 200 && status <= 299; }

// Keeps the body of a successful reply. Any other reply counts by its status and where it
// redirects to alone: its body is passed over, and one that goes on beyond a page or so is cut
// off. A reply that says beforehand it is too large to keep is stopped before it fills anything.
std::size_t receiveFetched(char* data, std::size_t size, std::size_t count, void* user) {
  fetchHop& hop = *static_cast<fetchHop*>(user);
  long status = 0;
  curl_easy_getinfo(hop.easy, CURLINFO_RESPONSE_CODE, &status);
  if (!isSuccess(status)) {
    hop.passedOver += size * count;
    if (hop.passedOver <= mostPassedOver) return size * count;
    hop.notKept = true;
    return 0;
  }
  if (hop.body->size() == 0) {
    curl_off_t announced = -1;
    curl_easy_getinfo(hop.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (announced > 0 && hop.body->isBeyondTotal(std::uint64_t(announced))) {
      hop.keptFailure = hop.body->beyondTotalReason();
      return 0;
    }
  }
  if (const platform::status kept = hop.body->append(data, size * count); !kept) {
    hop.keptFailure = kept.error;
    return 0;
  }
  return size * count;
}

// Ends the transfer once a stop is asked for, so that a fetch still waiting for a server does
// not hold up the end of the run until its time limit.
int stopWhenAsked(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const fetchHop*>(user)->stop.stop_requested() ? 1 : 0;
}

// What one request of a fetch gave.
struct hopOutcome {
  std::string failure;  // "" when it got a reply
  long status = 0;
  std::string next;  // where a redirect leads
};

// Makes one request of a fetch: a GET of `url`, within `remaining`, with the Referer `referer`.
hopOutcome requestOnce(fetchHop& hop, const std::string& url, const std::string& referer,
                       std::chrono::milliseconds remaining, const uploadSettings& settings) {
  hopOutcome outcome;
  const std::string proxy = chooseProxy(url, settings.Environment.proxies);
  const platform::status proxyUsable = proxy.empty() ? platform::status{} : checkProxy(proxy);
  if (!proxyUsable) {
    outcome.failure = "invalid proxy " + quoteValue(redactedUrl(proxy)) + ": " + proxyUsable.error;
    return outcome;
  }
  const curlEasy easy(curl_easy_init());
  if (!easy) {
    outcome.failure = "setting up the request failed: out of memory";
    return outcome;
  }
  hop.easy = easy.get();
  char errorBuffer[CURL_ERROR_SIZE] = {};
  curlOptionSetter options(easy.get());
  options.set(CURLOPT_URL, url.c_str())
      .set(CURLOPT_NOSIGNAL, 1L)
      .set(CURLOPT_QUICK_EXIT, 1L)
      .set(CURLOPT_ERRORBUFFER, errorBuffer)
      .set(CURLOPT_PROTOCOLS_STR, "http,https")
      .set(CURLOPT_FOLLOWLOCATION, 0L)
      .set(CURLOPT_HTTPGET, 1L)
      .set(CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_2TLS))
      .set(CURLOPT_USERAGENT, settings.UserAgent.c_str())
      .set(CURLOPT_REFERER, referer.empty() ? nullptr : referer.c_str())
      .set(CURLOPT_TIMEOUT_MS, long(remaining.count()))
      .set(CURLOPT_NOPROXY, "")
      .set(CURLOPT_PROXY, proxy.c_str())
      .set(CURLOPT_WRITEFUNCTION, receiveFetched)
      .set(CURLOPT_WRITEDATA, &hop)
      .set(CURLOPT_OPENSOCKETFUNCTION, openSocket)
      .set(CURLOPT_OPENSOCKETDATA, &hop.outOfDescriptors)
      .set(CURLOPT_NOPROGRESS, 0L)
      .set(CURLOPT_XFERINFOFUNCTION, stopWhenAsked)
      .set(CURLOPT_XFERINFODATA, &hop);
  if (const platform::status checks =
          setCertificateChecks(options, settings.Environment.certificates, settings.TargetSystem);
      !checks) {
    outcome.failure = checks.error;
    return outcome;
  }
  if (const platform::status set = options.outcome(); !set) {
    outcome.failure = "setting up the request failed: " + set.error;
    return outcome;
  }
  const CURLcode code = curl_easy_perform(easy.get());
  curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &outcome.status);
  char* next = nullptr;
  curl_easy_getinfo(easy.get(), CURLINFO_REDIRECT_URL, &next);
  if (next != nullptr) outcome.next = next;
  if (!hop.keptFailure.empty()) {
    outcome.failure = hop.keptFailure;
  } else if (code == CURLE_ABORTED_BY_CALLBACK) {
    outcome.failure = "the fetch was stopped";
  } else if (code == CURLE_OPERATION_TIMEDOUT) {
    outcome.failure = fetchTimeLimitFailure();
  } else if (hop.outOfDescriptors) {
    outcome.failure = "too many open files";
  } else if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && hop.notKept)) {
    std::string reason = errorBuffer;
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
    if (reason.empty()) reason = curl_easy_strerror(code);
    outcome.failure = withoutPasswords(reason, {url, proxy});
  }
  hop.easy = nullptr;
  return outcome;
}

// Fetches `address`, following redirects as the uploads do: the body, or why there is none.
// `stop` ends it where it is.
std::pair<std::shared_ptr<keptBytes>, std::string> fetch(const std::string& address,
                                                         const uploadSettings& settings,
                                                         const std::stop_token& stop) {
  const auto deadline = exchangeClock::now() + exchangeTimeLimit;
  std::string url = address;
  std::string referer;
  for (int redirects = 0;; ++redirects) {
    const auto remaining =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - exchangeClock::now());
    if (remaining.count() <= 0) return {nullptr, fetchTimeLimitFailure()};
    fetchHop hop;
    hop.body = std::make_shared<keptBytes>();
    hop.stop = stop;
    url = withEncodedTarget(url);
    const hopOutcome outcome = requestOnce(hop, url, referer, remaining, settings);
    if (!outcome.failure.empty()) return {nullptr, outcome.failure};
    if (isSuccess(outcome.status)) return {hop.body, ""};
    if (!isFollowedRedirect(outcome.status) || outcome.next.empty()) {
      return {nullptr, "the server answered " + std::to_string(outcome.status)};
    }
    if (redirects == maxFollowedRedirects) {
      return {nullptr, "stopped after " + std::to_string(maxFollowedRedirects + 1) + " redirects"};
    }
    const redirectStep step = planRedirect(outcome.status, url, outcome.next);
    referer = step.referer;
    // A user name and password go to the host they were written for, never further.
    url = step.keepAuthorization ? outcome.next : withoutCredentials(outcome.next);
  }
}

}  // namespace

bool isOnlineAddress(const std::string& argument) {
  const std::size_t separator = argument.find("://");
  if (separator == std::string::npos) return false;
  const curlUrl parsed = parsedUrl(argument);
  if (!parsed) return false;
  const std::string scheme = urlScheme(parsed.get());
  return scheme == "http" || scheme == "https";
}

std::string onlineImageName(const std::string& address) {
  const curlUrl parsed = parsedUrl(address);
  const std::string path = parsed ? urlPart(parsed.get(), CURLUPART_PATH).value_or("") : "";
  // An escaped separator ("a%2Fb.png") decodes into one: the name is what follows the last, so
  // that the form's file name never holds a directory.
  const std::string decoded = percentDecoded(path.substr(path.rfind('/') + 1));
  const std::size_t separator = decoded.find_last_of("/\\");
  const std::string name = separator == std::string::npos ? decoded : decoded.substr(separator + 1);
  return name.empty() ? "image" : name;
}

void onlineImage::whenFetched(const void* waiter, std::function<void()> then) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (done_) {
    lock.unlock();
    then();
    return;
  }
  waiters_.emplace_back(waiter, std::move(then));
}

void onlineImage::forget(const void* waiter) {
  const std::lock_guard<std::mutex> lock(mutex_);
  std::erase_if(waiters_, [waiter](const auto& entry) { return entry.first == waiter; });
}

void onlineImage::addUse() {
  const std::lock_guard<std::mutex> lock(mutex_);
  ++uses_;
}

std::shared_ptr<const keptBytes> onlineImage::takeBody() {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (uses_ > 0 && --uses_ == 0) return std::move(body_);
  return body_;
}

std::string onlineImage::failure() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return failure_;
}

// The waiters are called under the lock, so that one that forgets its call meanwhile waits for
// it to end.
void onlineImage::finish(std::shared_ptr<const keptBytes> body, std::string failure) {
  const std::lock_guard<std::mutex> lock(mutex_);
  body_ = std::move(body);
  failure_ = body_ ? "" : std::move(failure);
  done_ = true;
  for (const auto& [waiter, then] : waiters_) then();
  waiters_.clear();
}

onlineFetches::onlineFetches(const std::vector<std::string>& addresses,
                             const uploadSettings& settings)
    : settings_(settings) {
  for (const std::string& address : addresses) {
    std::unique_ptr<onlineImage>& image = images_[address];
    if (!image) {
      image = std::make_unique<onlineImage>(address);
      order_.push_back(image.get());
    }
    image->addUse();
  }
  fetchesUnderWay.store(this);
  std::string failure;
  if (global_.code() != CURLE_OK) {
    failure = std::string("starting the HTTP client failed: ") + curl_easy_strerror(global_.code());
  }
  const std::size_t threads = std::min(order_.size(), mostFetchesAtOnce);
  while (failure.empty() && threads_.size() < threads) {
    try {
      threads_.emplace_back([this](std::stop_token stop) { fetchAll(stop); });
    } catch (const std::system_error& error) {
      // The threads already started take all the addresses between them.
      if (threads_.empty()) failure = std::string("starting the fetch failed: ") + error.what();
      break;
    }
  }
  if (!failure.empty()) {
    for (onlineImage* image : order_) image->finish(nullptr, failure);
  }
}

onlineFetches::~onlineFetches() {
  stop();
  fetchesUnderWay.store(nullptr);
}

// The fetches still running end where they are; the threads are joined before the state they
// use goes.
void onlineFetches::stop() {
  for (std::jthread& thread : threads_) thread.request_stop();
  for (std::jthread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

void onlineFetches::fetchAll(const std::stop_token& stop) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (next_ < order_.size() && !stop.stop_requested()) {
    onlineImage& image = *order_[next_++];
    lock.unlock();
    auto [body, failure] = fetch(image.address(), settings_, stop);
    image.finish(std::move(body), std::move(failure));
    lock.lock();
  }
}

onlineImage* onlineFetches::find(const std::string& address) const {
  const auto found = images_.find(address);
  return found == images_.end() ? nullptr : found->second.get();
}

void stopOnlineFetches() {
  if (onlineFetches* fetches = fetchesUnderWay.load()) fetches->stop();
}

onlineImage* findOnlineImage(const std::string& path) {
  const onlineFetches* fetches = fetchesUnderWay.load();
  return fetches == nullptr ? nullptr : fetches->find(path);
}

std::string uploadFileName(const std::string& path) {
  return findOnlineImage(path) != nullptr ? onlineImageName(path) : platform::baseName(path);
}

}  // namespace tovrel
