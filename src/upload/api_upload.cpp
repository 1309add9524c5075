#include "upload/api_upload.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string_view>
#include <utility>

#include "base/quote.h"
#include "platform/log.h"
#include "platform/platform.h"
#include "progress/progress_meter.h"
#include "upload/exchange_budget.h"
#include "upload/form_body.h"
#include "upload/gzip_reply.h"
#include "upload/proxy_choice.h"
#include "upload/redacted_url.h"
#include "upload/redirect_policy.h"
#include "upload/reply_decoder.h"
#include "upload/reply_diagnostic.h"
#include "upload/reply_head.h"
#include "upload/request_target.h"
#include "upload/tls_settings.h"
#include "upload/upload_headers.h"

namespace tovrel {

namespace {

using clock = std::chrono::steady_clock;

// One limit for connecting, sending, every redirect and reading the reply.
constexpr std::chrono::milliseconds exchangeTimeLimit{10'000};

// A reply beyond this is no upload record; reading on would only grow memory.
constexpr std::size_t maxReplySize = 8 * 1024 * 1024;

}  // namespace

struct uploadExchange {
  uploadRun* run = nullptr;
  std::string path;
  std::size_t slot = 0;
  std::unique_ptr<streamedBody> body;
  curlEasy easy;
  curlSlist headers;
  clock::time_point deadline;

  // The current hop.
  std::string url;
  std::string proxy;  // "" for a direct connection
  bool post = true;   // POST with the form; after a redirect that drops the body, GET
  bool withAuthorization = true;
  std::string referer;
  int redirects = 0;

  // The reply of the current hop.
  replyHead head;
  std::unique_ptr<gzipReply> gzip;  // while a gzip-encoded body is being decoded
  std::size_t received = 0;         // body bytes as sent, before any decoding
  std::string reply;                // the decoded body
  bool replyTooLarge = false;
  std::string replyUnreadable;  // why the body cannot be read, when it cannot
  int attempts = 0;             // of the current hop: libcurl's own resends count too
  bool resendRefused = false;   // libcurl wanted to send again what had already gone out
  char errorBuffer[CURL_ERROR_SIZE] = {};

  std::string method() const { return post ? "POST" : "GET"; }
  // The hop as diagnostics name it: method and address without its password.
  std::string where() const { return method() + " " + redactedUrl(url); }
};

namespace {

std::optional<std::string> lookupEnvironment(const std::string& name) {
  return platform::environmentVariable(name);
}

// --- libcurl callbacks ------------------------------------------------------------------------

// The workers encode ahead; when they have not caught up, the transfer pauses until they have
// (see resumeRefilled).
std::size_t readBody(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<uploadExchange*>(user);
  const bodyRead got = exchange.run->workers.read(*exchange.body, buffer, size * count);
  if (got.what == bodyRead::kind::wait) return CURL_READFUNC_PAUSE;
  return got.count;
}

// libcurl sends a request again on a new connection when a reused one turns out dead. That is
// only safe when nothing of the request went out: a server that read it may have stored the
// image already. So a later attempt of the same hop starts from the first byte of the body,
// or, when the earlier attempt wrote anything, the hop fails instead.
int checkAttempt(void* user, char*, char*, int, int) {
  auto& exchange = *static_cast<uploadExchange*>(user);
  if (exchange.attempts++ == 0) return CURL_PREREQFUNC_OK;
  long written = 0;
  curl_easy_getinfo(exchange.easy.get(), CURLINFO_REQUEST_SIZE, &written);
  if (written > 0) {
    exchange.resendRefused = true;
    return CURL_PREREQFUNC_ABORT;
  }
  exchange.run->workers.rewind(*exchange.body);
  return CURL_PREREQFUNC_OK;
}

// libcurl rewinds the body itself when it sends the request again (see checkAttempt); only a
// rewind to the start is ever needed.
int seekBody(void* user, curl_off_t offset, int origin) {
  auto& exchange = *static_cast<uploadExchange*>(user);
  if (origin != SEEK_SET || offset != 0) return CURL_SEEKFUNC_CANTSEEK;
  exchange.run->workers.rewind(*exchange.body);
  return CURL_SEEKFUNC_OK;
}

// Whether the reply being received is a redirect that will be followed, so its body is not
// needed.
bool isRedirecting(CURL* easy) {
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  if (!isFollowedRedirect(status)) return false;
  char* next = nullptr;
  curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &next);
  return next != nullptr;
}

void startReply(uploadExchange& exchange) {
  exchange.gzip.reset();
  exchange.received = 0;
  exchange.reply.clear();
}

// Every reply of a hop (an interim one, one to a request libcurl sent again) starts with its
// status line, and only the last one's body counts.
std::size_t receiveHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<uploadExchange*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) startReply(exchange);
  takeHeaderLine(exchange.head, line);
  return size * count;
}

bool isGzip(const std::string& encoding) { return encoding == "gzip" || encoding == "x-gzip"; }

// libcurl hands over the body as sent (its own decoding is off, as it cannot decode a gzip
// stream of several members); a gzip-encoded body is decoded here. Either way the body kept
// stays within maxReplySize.
std::size_t writeReply(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<uploadExchange*>(user);
  const std::size_t length = size * count;
  exchange.received += length;
  if (isRedirecting(exchange.easy.get())) return length;
  const std::string& encoding = exchange.head.contentEncoding;
  if (isGzip(encoding)) {
    if (!exchange.gzip) exchange.gzip = std::make_unique<gzipReply>();
    if (inflateMore(*exchange.gzip, std::string_view(data, length), exchange.reply, maxReplySize)) {
      return length;
    }
    exchange.replyUnreadable = exchange.gzip->error;
    exchange.replyTooLarge = exchange.gzip->error.empty();
    return 0;
  }
  if (!encoding.empty() && encoding != "identity") {
    exchange.replyUnreadable = "the reply is encoded as " + quoteValue(encoding) +
                               ", which tovrel cannot decode (it asks for gzip only)";
    return 0;
  }
  if (exchange.reply.size() + length > maxReplySize) {
    exchange.replyTooLarge = true;
    return 0;
  }
  exchange.reply.append(data, length);
  return length;
}

// --- Setting up a hop -------------------------------------------------------------------------

// Why libcurl should not be given `url`, or "" when it can: the address must parse as it is,
// without a scheme guessed for it, and name http or https.
std::string addressProblem(const std::string& url) {
  if (url.find("://") == std::string::npos) return "it has no scheme (http:// or https://)";
  const curlUrl handle(curl_url());
  if (!handle) return "out of memory";
  const CURLUcode parsed = curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0);
  if (parsed != CURLUE_OK) return curl_url_strerror(parsed);
  char* rawScheme = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_SCHEME, &rawScheme, 0) != CURLUE_OK) return "no scheme";
  const curlText scheme(rawScheme);
  const std::string_view name(scheme.get());
  if (name != "http" && name != "https") return "only http and https are supported";
  return "";
}

bool isHttps(const std::string& url) {
  const curlUrl parsed = parsedUrl(url);
  return parsed && lowerAscii(urlPart(parsed.get(), CURLUPART_SCHEME).value_or("")) == "https";
}

curlSlist headerList(const std::vector<std::string>& lines) {
  curlSlist list;
  for (const std::string& line : lines) {
    curl_slist* extended = curl_slist_append(list.get(), line.c_str());
    if (extended == nullptr) logFatal("building the request headers failed: out of memory");
    static_cast<void>(list.release());
    list.reset(extended);
  }
  return list;
}

bool isTlsFailure(CURLcode code) {
  return code == CURLE_SSL_CONNECT_ERROR || code == CURLE_PEER_FAILED_VERIFICATION ||
         code == CURLE_SSL_CERTPROBLEM || code == CURLE_SSL_CACERT_BADFILE;
}

// Whether the hop failed on its way to the proxy: the proxy could not be resolved or reached
// (every connection of a proxied hop goes to the proxy), its own TLS handshake failed (before
// any tunnel, or with no tunnel to an http address), or it refused the tunnel.
bool failedAtProxy(const uploadExchange& exchange, CURLcode code) {
  if (exchange.proxy.empty()) return false;
  if (code == CURLE_COULDNT_RESOLVE_PROXY || code == CURLE_COULDNT_CONNECT || code == CURLE_PROXY) {
    return true;
  }
  long tunnelStatus = 0;
  curl_easy_getinfo(exchange.easy.get(), CURLINFO_HTTP_CONNECTCODE, &tunnelStatus);
  if (isTlsFailure(code) && isHttps(exchange.proxy)) {
    return tunnelStatus == 0 || !isHttps(exchange.url);
  }
  return tunnelStatus != 0 && (tunnelStatus < 200 || tunnelStatus > 299);
}

// Turns a failed libcurl call into the diagnostic of the hop. libcurl's text may quote the
// address or the proxy whole, so their passwords are taken out of it.
std::string curlFailure(const uploadExchange& exchange, CURLcode code) {
  std::string reason = exchange.errorBuffer;
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
  if (reason.empty()) reason = curl_easy_strerror(code);
  reason = withoutPasswords(reason, {exchange.url, exchange.proxy});
  // libcurl reports a socket the system refused as a failed connection, mostly without the
  // system's error; say why.
  long osError = 0;
  curl_easy_getinfo(exchange.easy.get(), CURLINFO_OS_ERRNO, &osError);
  if (platform::isDescriptorShortage(osError) ||
      (code == CURLE_COULDNT_CONNECT && platform::isOutOfDescriptors())) {
    reason += ": too many open files";
  }
  if (failedAtProxy(exchange, code)) {
    reason = "connecting to the proxy " + redactedUrl(exchange.proxy) + " failed: " + reason;
  }
  return exchange.where() + ": " + reason;
}

[[noreturn]] void failTimeLimit(const uploadExchange& exchange) {
  logFatal(exchange.where() + ": the 10-second time limit for the upload ran out");
}

// Options that stay the same on every hop.
bool setFixedOptions(uploadExchange& exchange) {
  CURL* easy = exchange.easy.get();
  const trustedCertificates trusted = trustedCertificatesFrom(lookupEnvironment);
  bool ok =
      curl_easy_setopt(easy, CURLOPT_PRIVATE, &exchange) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, exchange.errorBuffer) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_2TLS)) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "gzip") == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, receiveHeader) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_HEADERDATA, &exchange) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS,
                       tlsOptionBits(exchange.run->settings.TargetSystem)) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_PROXY_SSL_OPTIONS,
                       tlsOptionBits(exchange.run->settings.TargetSystem)) == CURLE_OK &&
      // The proxy is chosen per hop; libcurl must not apply NO_PROXY on its own.
      curl_easy_setopt(easy, CURLOPT_NOPROXY, "") == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, writeReply) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_WRITEDATA, &exchange) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_READFUNCTION, readBody) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_READDATA, &exchange) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, seekBody) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_SEEKDATA, &exchange) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, checkAttempt) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_PREREQDATA, &exchange) == CURLE_OK;
  // An https proxy is trusted by the same certificates as the server.
  if (ok && !trusted.file.empty()) {
    ok = curl_easy_setopt(easy, CURLOPT_CAINFO, trusted.file.c_str()) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_PROXY_CAINFO, trusted.file.c_str()) == CURLE_OK;
  }
  const std::string directories = directoryListOption(trusted);
  if (ok && !directories.empty()) {
    // A TLS library without certificate directories (Schannel on Windows) answers "not built
    // in" and keeps its own trust store, which is what a directory meant for other tools wants.
    const CURLcode set = curl_easy_setopt(easy, CURLOPT_CAPATH, directories.c_str());
    const CURLcode setForProxy = curl_easy_setopt(easy, CURLOPT_PROXY_CAPATH, directories.c_str());
    ok = (set == CURLE_OK || set == CURLE_NOT_BUILT_IN) &&
         (setForProxy == CURLE_OK || setForProxy == CURLE_NOT_BUILT_IN);
  }
  return ok;
}

// Sets up the current hop on the exchange's handle and hands it to the multi handle.
void startHop(uploadExchange& exchange) {
  // A blank or other byte a request line cannot carry goes out percent-encoded.
  exchange.url = withEncodedTarget(exchange.url);
  const std::string problem = addressProblem(exchange.url);
  if (!problem.empty()) {
    logFatal("invalid upload address " + quoteValue(redactedUrl(exchange.url)) + ": " + problem);
  }
  exchange.proxy = chooseProxy(exchange.url, lookupEnvironment);
  const std::string proxyTrouble = exchange.proxy.empty() ? "" : proxyProblem(exchange.proxy);
  if (!proxyTrouble.empty()) {
    logFatal(exchange.where() + ": invalid proxy " + quoteValue(redactedUrl(exchange.proxy)) +
             ": " + proxyTrouble);
  }
  const auto remaining =
      std::chrono::duration_cast<std::chrono::milliseconds>(exchange.deadline - clock::now());
  if (remaining.count() <= 0) failTimeLimit(exchange);

  exchange.headers =
      headerList(uploadHeaderLines(exchange.run->settings.Token, exchange.run->settings.UserAgent,
                                   exchange.post, exchange.withAuthorization));
  CURL* easy = exchange.easy.get();
  exchange.errorBuffer[0] = '\0';
  exchange.attempts = 0;
  exchange.head = replyHead{};
  startReply(exchange);
  // Over https a new exchange waits for a connection in progress that may turn out to speak
  // HTTP/2 and take it as one more stream; plain http has no multiplexing to wait for.
  const long waitForMultiplexing = isHttps(exchange.url) ? 1L : 0L;
  bool ok =
      curl_easy_setopt(easy, CURLOPT_URL, exchange.url.c_str()) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_PIPEWAIT, waitForMultiplexing) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_PROXY, exchange.proxy.c_str()) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, long(remaining.count())) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_HTTPHEADER, exchange.headers.get()) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_REFERER,
                       exchange.referer.empty() ? nullptr : exchange.referer.c_str()) == CURLE_OK;
  if (ok && exchange.post) {
    ok = curl_easy_setopt(easy, CURLOPT_POST, 1L) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                          curl_off_t(exchange.body->form.length())) == CURLE_OK;
  } else if (ok) {
    ok = curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L) == CURLE_OK;
  }
  if (!ok) logFatal(exchange.where() + ": setting up the request failed");
  const CURLMcode added = curl_multi_add_handle(exchange.run->multi.get(), easy);
  if (added != CURLM_OK) logFatal(exchange.where() + ": " + curl_multi_strerror(added));
}

// Sets up the hop to the address a redirect names, as the redirect policy says.
void followRedirect(uploadExchange& exchange, long status, const std::string& next) {
  if (exchange.redirects == maxFollowedRedirects) {
    logFatal(exchange.where() + ": stopped after " + std::to_string(maxFollowedRedirects + 1) +
             " redirects");
  }
  ++exchange.redirects;
  const redirectStep step = planRedirect(status, exchange.url, next);
  exchange.post = exchange.post && step.keepPostBody;
  // Once dropped for another host, the token stays away from every later hop.
  exchange.withAuthorization = exchange.withAuthorization && step.keepAuthorization;
  exchange.referer = step.referer;
  exchange.url = next;
  if (exchange.post) exchange.run->workers.rewind(*exchange.body);
  startHop(exchange);
}

// Over HTTP/2 a server may send its whole reply, end the stream and then reset it with NO_ERROR
// without reading the rest of the request body, as when it refuses or redirects an upload
// early. libcurl 7.88 then fails the transfer on the sending side, although the reply came in
// full. Such a reply is used as if the body had been read, when libcurl saw the stream close
// cleanly (it leaves no error text then), the final reply's headers came, and the body is
// whole by its length, or, without one, by the end of the stream (the decoders refuse a
// gzip stream or a JSON text cut short).
bool isWholeEarlyReply(const uploadExchange& exchange, CURLcode code) {
  if (code != CURLE_HTTP2_STREAM || exchange.errorBuffer[0] != '\0') return false;
  long version = 0;
  curl_easy_getinfo(exchange.easy.get(), CURLINFO_HTTP_VERSION, &version);
  if (version != CURL_HTTP_VERSION_2_0 || !exchange.head.complete) return false;
  const auto& length = exchange.head.contentLength;
  return !length || *length == exchange.received;
}

// libcurl holds one header line at a time in a buffer of at most 100 KiB and reports a longer
// line as running out of memory, without an error text. While the reply's head has not
// ended, that is what such a report means.
bool isHeaderLineTooLong(const uploadExchange& exchange, CURLcode code) {
  return code == CURLE_OUT_OF_MEMORY && exchange.errorBuffer[0] == '\0' && !exchange.head.complete;
}

// Handles the end of the exchange's current hop: a failure ends the process, a redirect starts
// the next hop, a reply is decoded into the exchange's slot. True when the exchange is done.
bool finishHop(uploadExchange& exchange, CURLcode code) {
  curl_multi_remove_handle(exchange.run->multi.get(), exchange.easy.get());
  if (exchange.replyTooLarge) logFatal(exchange.where() + ": reply larger than 8 MiB");
  if (!exchange.replyUnreadable.empty()) {
    logFatal(exchange.where() + ": reading the reply failed: " + exchange.replyUnreadable);
  }
  if (exchange.resendRefused) {
    logFatal(exchange.where() +
             ": the connection broke after the request went out and before any reply came; "
             "it is not sent again, as the server may have stored it already");
  }
  if (code == CURLE_OPERATION_TIMEDOUT) failTimeLimit(exchange);
  if (isHeaderLineTooLong(exchange, code)) {
    logFatal(exchange.where() +
             ": the reply's header is too large: one of its lines is longer than the 100 KiB "
             "the HTTP client accepts");
  }
  if (code != CURLE_OK && !isWholeEarlyReply(exchange, code)) {
    logFatal(curlFailure(exchange, code));
  }

  long status = 0;
  curl_easy_getinfo(exchange.easy.get(), CURLINFO_RESPONSE_CODE, &status);
  char* next = nullptr;
  curl_easy_getinfo(exchange.easy.get(), CURLINFO_REDIRECT_URL, &next);
  if (isFollowedRedirect(status) && next != nullptr) {
    followRedirect(exchange, status, next);
    return false;
  }

  if (exchange.gzip) {
    const std::string cutShort = gzipEndProblem(*exchange.gzip);
    if (!cutShort.empty()) logFatal(exchange.where() + ": reading the reply failed: " + cutShort);
  }
  decodedReply decoded = decodeReply(exchange.reply);
  if (!decoded.ok) {
    logFatal(exchange.where() + ": " +
             undecodedReplyMessage(status, exchange.head.reason, exchange.head.contentType,
                                   exchange.reply, decoded.error));
  }
  exchange.run->results[exchange.slot] = std::move(decoded.record);
  --exchange.run->uploadGroup;
  return true;
}

// Finishes every hop libcurl reports as done.
void finishDoneHops(uploadRun& run) {
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(run.multi.get(), &queued)) {
    if (message->msg != CURLMSG_DONE) continue;
    void* user = nullptr;
    curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &user);
    auto& exchange = *static_cast<uploadExchange*>(user);
    if (finishHop(exchange, message->data.result)) {
      run.bytesFinished += exchange.body->form.length();
      run.exchanges[exchange.slot].reset();  // frees the handle and the body
      --run.openExchanges;
    }
  }
}

// Opens the counted exchanges that wait, as far as the limit allows.
void openWaitingExchanges(uploadRun& run) {
  while (!run.waitingToOpen.empty() && run.openExchanges < run.openLimit) {
    uploadExchange& exchange = *run.exchanges[run.waitingToOpen.front()];
    run.waitingToOpen.pop_front();
    // The time limit starts with the request, as the file has been read once by now.
    exchange.deadline = clock::now() + exchangeTimeLimit;
    startHop(exchange);
    ++run.openExchanges;
  }
}

// Starts the exchanges whose bodies the workers have counted, and resumes the transfers that
// were paused waiting for the workers.
void takeWorkerNews(uploadRun& run) {
  const workerNews news = run.workers.takeNews();
  for (const std::size_t slot : news.counted) {
    // Checked as the request is about to be made, so that a file that cannot be read is
    // reported first; the token itself is never shown.
    if (!isSendableHeaderValue(run.settings.Token)) {
      logFatal(R"(invalid value for header "Authorization": it holds a control character)");
    }
    run.waitingToOpen.push_back(slot);
  }
  openWaitingExchanges(run);
  for (const std::size_t slot : news.refilled) {
    // A finished exchange needs no resuming.
    if (run.exchanges[slot]) curl_easy_pause(run.exchanges[slot]->easy.get(), CURLPAUSE_CONT);
  }
}

// Where the run stands, for the progress line. A body counts towards the total once a worker
// has counted it, which is when its exchange starts (its deadline is set).
progressSample sampleProgress(const uploadRun& run) {
  progressSample sample{run.exchanges.size() - run.uploadGroup, run.exchanges.size(),
                        run.bytesFinished, run.bytesFinished};
  for (const auto& exchange : run.exchanges) {
    if (!exchange || exchange->deadline == clock::time_point{}) continue;
    const std::uint64_t length = exchange->body->form.length();
    curl_off_t sent = 0;
    if (exchange->post) curl_easy_getinfo(exchange->easy.get(), CURLINFO_SIZE_UPLOAD_T, &sent);
    sample.bytesTotal += length;
    sample.bytesSent += std::min<std::uint64_t>(std::uint64_t(sent), length);
  }
  return sample;
}

}  // namespace

uploadRun::uploadRun(const uploadSettings& runSettings, std::size_t slots)
    : settings(runSettings),
      multi(curl_multi_init()),
      results(slots),
      workers(workerCountFor(slots), chunkSizeFor(slots),
              [this] { curl_multi_wakeup(multi.get()); }),
      exchanges(slots) {
  if (global.code() != CURLE_OK) {
    logFatal(std::string("starting the HTTP client failed: ") + curl_easy_strerror(global.code()));
  }
  if (!multi) logFatal("starting the HTTP client failed: out of memory");
  openLimit = exchangesAtOnce(platform::openDescriptorLimit(), workerCountFor(slots));
  // libcurl keeps finished connections for reuse; together they must stay within the limit.
  const long connections = long(std::min<std::size_t>(openLimit, 1u << 20));
  if (curl_multi_setopt(multi.get(), CURLMOPT_MAX_TOTAL_CONNECTIONS, connections) != CURLM_OK ||
      curl_multi_setopt(multi.get(), CURLMOPT_MAXCONNECTS, connections) != CURLM_OK) {
    logFatal("starting the HTTP client failed: setting the connection limit");
  }
}

uploadRun::~uploadRun() = default;

void apiUpload(uploadRun& run, const std::string& path, std::size_t slot) {
  auto exchange = std::make_unique<uploadExchange>();
  exchange->run = &run;
  exchange->path = path;
  exchange->slot = slot;
  exchange->url = run.settings.Address;
  const uploadFormFields fields{run.settings.Album, std::to_string(run.settings.Expiry),
                                platform::baseName(path), run.settings.Sender,
                                run.settings.Description};
  exchange->body = std::make_unique<streamedBody>(run.workers, slot, path, buildFormFrame(fields));
  exchange->easy.reset(curl_easy_init());
  if (!exchange->easy || !setFixedOptions(*exchange)) {
    logFatal(exchange->where() + ": setting up the request failed");
  }
  ++run.uploadGroup;
  streamedBody& body = *exchange->body;
  run.exchanges[slot] = std::move(exchange);
  // The request starts once a worker has counted the body (see takeWorkerNews).
  run.workers.count(body);
}

void waitForUploads(uploadRun& run) {
  progressMeter progress = stderrProgressMeter();
  while (run.uploadGroup > 0) {
    takeWorkerNews(run);
    int running = 0;
    const CURLMcode performed = curl_multi_perform(run.multi.get(), &running);
    if (performed != CURLM_OK) {
      logFatal(std::string("running the uploads failed: ") + curl_multi_strerror(performed));
    }
    finishDoneHops(run);
    if (run.uploadGroup == 0) break;
    openWaitingExchanges(run);
    const clock::time_point now = clock::now();
    if (progress.isDue(now)) progress.update(sampleProgress(run), now);
    run.workers.kick();
    const int wait = int(progress.pollInterval(std::chrono::milliseconds(1000)).count());
    const CURLMcode polled = curl_multi_poll(run.multi.get(), nullptr, 0, wait, nullptr);
    if (polled != CURLM_OK) {
      logFatal(std::string("waiting for the uploads failed: ") + curl_multi_strerror(polled));
    }
  }
  progress.finish();
}

}  // namespace tovrel
