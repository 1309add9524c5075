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
#include "upload/net/server_address.h"
#include "upload/net/tls_settings.h"

namespace tovrel {

namespace {

// The most fetches under way at once: a few addresses are fetched side by side, a long list in
// turn, so that a page full of images takes no thread per image.
constexpr std::size_t mostFetchesAtOnce = 4;

// The most images being fetched or fetched that no upload has taken yet. The uploads take them
// in the order they are fetched, as they prepare them, so a few are enough to keep the uploads
// fed; and each may hold a temporary file's descriptor, which the uploads' share of the
// descriptors does not count.
constexpr std::size_t mostFetchedAhead = 16;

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
  platform::status kept;       // fails when the body could not be kept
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
    const platform::status fits =
        announced > 0 ? hop.body->checkTotal(std::uint64_t(announced)) : platform::status{};
    if (!fits) {
      hop.kept = fits;
      return 0;
    }
  }
  hop.kept = hop.body->append(data, size * count);
  if (!hop.kept) return 0;
  return size * count;
}

// Ends the transfer once a stop is asked for, so that a fetch still waiting for a server does
// not hold up the end of the run until its time limit.
int stopWhenAsked(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const fetchHop*>(user)->stop.stop_requested() ? 1 : 0;
}

// The reply one request of a fetch got.
struct fetchReply {
  long status = 0;
  std::string next;  // where a redirect leads
};

// Why the transfer of one request failed, as libcurl ended it with `code`; nothing failed when
// it got a reply, also one whose body was cut off on purpose.
platform::status transferOutcome(const fetchHop& hop, CURLcode code, const char* errorBuffer,
                                 const std::string& url, const std::string& proxy) {
  if (!hop.kept) return hop.kept;
  if (code == CURLE_ABORTED_BY_CALLBACK) return {"the fetch was stopped"};
  if (code == CURLE_OPERATION_TIMEDOUT) return {fetchTimeLimitFailure()};
  if (hop.outOfDescriptors) return {"too many open files"};
  if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && hop.notKept)) return {};
  std::string reason = errorBuffer;
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
  if (reason.empty()) reason = curl_easy_strerror(code);
  return {withoutPasswords(reason, {url, proxy})};
}

// Makes one request of a fetch: a GET of `url`, within `remaining`, with the Referer `referer`.
platform::result<fetchReply> requestOnce(fetchHop& hop, const std::string& url,
                                         const std::string& referer,
                                         std::chrono::milliseconds remaining,
                                         const uploadSettings& settings) {
  const std::string proxy = chooseProxy(url, settings.Environment.proxies);
  const platform::status proxyUsable = proxy.empty() ? platform::status{} : checkProxy(proxy);
  if (!proxyUsable) {
    return {{}, "invalid proxy " + quoteValue(redactedUrl(proxy)) + ": " + proxyUsable.error};
  }
  const curlEasy easy(curl_easy_init());
  if (!easy) return {{}, "setting up the request failed: out of memory"};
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
    return {{}, checks.error};
  }
  if (const platform::status set = options.outcome(); !set) {
    return {{}, "setting up the request failed: " + set.error};
  }
  const CURLcode code = curl_easy_perform(easy.get());
  hop.easy = nullptr;
  if (platform::status transferred = transferOutcome(hop, code, errorBuffer, url, proxy);
      !transferred) {
    return {{}, std::move(transferred.error)};
  }
  fetchReply reply;
  curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &reply.status);
  char* next = nullptr;
  curl_easy_getinfo(easy.get(), CURLINFO_REDIRECT_URL, &next);
  if (next != nullptr) reply.next = next;
  return {std::move(reply), {}};
}

// Fetches `address`, following redirects as the uploads do: the body, or why there is none.
// `stop` ends it where it is.
platform::result<std::shared_ptr<const keptBytes>> fetch(const std::string& address,
                                                         const uploadSettings& settings,
                                                         const std::stop_token& stop) {
  // A redirect's address is checked as it is taken (checkRedirectAddress).
  if (const platform::status usable = checkServerAddress(withEncodedTarget(address)); !usable) {
    return {nullptr, usable.error};
  }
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
    const platform::result<fetchReply> reply = requestOnce(hop, url, referer, remaining, settings);
    if (!reply) return {nullptr, reply.error};
    const long status = reply.value.status;
    const std::string& next = reply.value.next;
    if (isSuccess(status)) return {std::move(hop.body), {}};
    if (!isFollowedRedirect(status) || next.empty()) {
      return {nullptr, "the server answered " + std::to_string(status)};
    }
    if (redirects == maxFollowedRedirects) {
      return {nullptr, "stopped after " + std::to_string(maxFollowedRedirects + 1) + " redirects"};
    }
    if (const platform::status usable = checkRedirectAddress(next); !usable) {
      return {nullptr, usable.error};
    }
    const redirectStep step = planRedirect(status, url, next);
    referer = step.referer;
    // A user name and password go to the host they were written for, never further.
    url = step.keepAuthorization ? next : withoutCredentials(next);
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
  // "." and ".." (as "x%2F.." decodes) name a directory, not a file.
  return name.empty() || name == "." || name == ".." ? "image" : name;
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

platform::result<std::shared_ptr<const keptBytes>> onlineImage::takeBody() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!fetched_) return {nullptr, fetched_.error};
  const bool first = !std::exchange(taken_, true);
  platform::result<std::shared_ptr<const keptBytes>> body =
      uses_ > 0 && --uses_ == 0
          ? std::exchange(fetched_, {nullptr, "its body went to its last upload"})
          : fetched_;
  lock.unlock();
  if (first && firstTaken_) firstTaken_();
  return body;
}

// The waiters are called under the lock, so that one that forgets its call meanwhile waits for
// it to end.
void onlineImage::finish(platform::result<std::shared_ptr<const keptBytes>> fetched) {
  const std::lock_guard<std::mutex> lock(mutex_);
  fetched_ = std::move(fetched);
  done_ = true;
  for (const auto& [waiter, then] : waiters_) then();
  waiters_.clear();
}

onlineFetches::onlineFetches(const std::vector<std::string>& addresses,
                             const uploadSettings& settings)
    : global_(tlsBackendFor(settings.TargetSystem, settings.Environment.certificates)),
      settings_(settings) {
  for (const std::string& address : addresses) {
    std::unique_ptr<onlineImage>& image = images_[address];
    if (!image) {
      image = std::make_unique<onlineImage>(address, [this] { claimOne(); });
      order_.push_back(image.get());
    }
    image->addUse();
  }
  fetchesUnderWay.store(this);
  const platform::status started = startThreads();
  if (!started) {
    for (onlineImage* image : order_) image->finish({nullptr, started.error});
  }
}

platform::status onlineFetches::startThreads() {
  if (global_.code() != CURLE_OK) {
    return {std::string("starting the HTTP client failed: ") + curl_easy_strerror(global_.code())};
  }
  const std::size_t threads = std::min(order_.size(), mostFetchesAtOnce);
  while (threads_.size() < threads) {
    try {
      threads_.emplace_back([this](std::stop_token stop) { fetchAll(stop); });
    } catch (const std::system_error& error) {
      // The threads already started take all the addresses between them.
      if (threads_.empty()) return {std::string("starting the fetch failed: ") + error.what()};
      break;
    }
  }
  return {};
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

// The uploads take the images in the order they are fetched: the first that is not taken is
// the next its lane prepares, which needs nothing fetched after it, so waiting here for room
// never keeps an image from being taken.
void onlineFetches::fetchAll(const std::stop_token& stop) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop.stop_requested()) {
    // Another thread may take the last image while this one waits for room.
    const bool due = claimed_.wait(
        lock, stop, [this] { return next_ == order_.size() || ahead_ < mostFetchedAhead; });
    if (!due || next_ == order_.size()) return;
    onlineImage& image = *order_[next_++];
    ++ahead_;
    if (next_ == order_.size()) claimed_.notify_all();  // the threads waiting for room can end
    lock.unlock();
    platform::result<std::shared_ptr<const keptBytes>> fetched =
        fetch(image.address(), settings_, stop);
    const bool failed = !fetched;
    image.finish(std::move(fetched));
    if (failed) claimOne();  // it holds nothing, and no upload will take it
    lock.lock();
  }
}

void onlineFetches::claimOne() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    --ahead_;
  }
  claimed_.notify_one();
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
