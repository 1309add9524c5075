#pragma once
// Images named by an address instead of a file: an argument that names no file and is an
// absolute http or https address is fetched and its body uploaded as that argument's file.
// The fetches run on threads of their own while the other files upload, with the uploads'
// proxies, certificates, redirect policy and time limit, and without the token or cookies.
// Each body is kept as the input of a pipe is kept (see kept_bytes.h).

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "platform/result.h"
#include "upload/body/kept_bytes.h"
#include "upload/http/curl_handles.h"
#include "upload/run/upload_settings.h"

namespace tovrel {

/// Whether `argument` parses as an absolute http:// or https:// address.
bool isOnlineAddress(const std::string& argument);

/// The name an image fetched from `address` is uploaded under: the last element of the
/// address's path, percent-decoded; "image" when the path has none.
std::string onlineImageName(const std::string& address);

/// One address being fetched, and then its body or the reason it could not be had.
class onlineImage {
 public:
  /// `firstTaken` is called, without the image's lock, when an upload first takes the body.
  explicit onlineImage(std::string address, std::function<void()> firstTaken = {})
      : address_(std::move(address)), firstTaken_(std::move(firstTaken)) {}
  onlineImage(const onlineImage&) = delete;
  onlineImage& operator=(const onlineImage&) = delete;

  /// The address as the argument gave it.
  const std::string& address() const { return address_; }

  /// Calls `then` once the fetch has ended: at once when it has, else from the fetching
  /// thread. `waiter` names the call for `forget`.
  void whenFetched(const void* waiter, std::function<void()> then);

  /// Drops the call `waiter` asked for; once it returns, that call is not running and will
  /// not be made.
  void forget(const void* waiter);

  /// Counts one more upload of this image.
  void addUse();

  /// The body, once fetched, for one of its uploads (never null), or why the fetch failed;
  /// each upload takes it once. The last of the uploads takes it over, so that it goes once that
  /// upload is done with it.
  platform::result<std::shared_ptr<const keptBytes>> takeBody();

  /// Ends the fetch with the body `fetched` gave (not null), or with its failure.
  void finish(platform::result<std::shared_ptr<const keptBytes>> fetched);

 private:
  const std::string address_;
  const std::function<void()> firstTaken_;
  mutable std::mutex mutex_;
  bool done_ = false;
  bool taken_ = false;  // an upload has taken the body
  // The body, or why there is none: also before the fetch has ended, and once the last upload
  // has taken the body over.
  platform::result<std::shared_ptr<const keptBytes>> fetched_{nullptr, "the fetch has not ended"};
  std::size_t uses_ = 0;  // uploads that have not taken the body yet
  std::vector<std::pair<const void*, std::function<void()>>> waiters_;
};

/// The fetches of one run, each address once however often it is named, in the order the
/// arguments first name them. While it lives, `findOnlineImage` finds its images. Only a few
/// images are fetched ahead of the uploads that take them, as each may hold a temporary file
/// open until it is taken. It owns its fetching threads: when it goes, the fetches still under
/// way are stopped where they are and the threads joined.
class onlineFetches {
 public:
  /// Starts fetching `addresses` as `settings` say (the user agent, the target system).
  onlineFetches(const std::vector<std::string>& addresses, const uploadSettings& settings);
  onlineFetches(const onlineFetches&) = delete;
  onlineFetches& operator=(const onlineFetches&) = delete;
  /// Stops the fetches still running and waits for their threads.
  ~onlineFetches();

  /// Stops the fetches still running where they are and joins their threads; the images not
  /// fetched by then stay unfinished.
  void stop();

  /// The image fetched from `address`; null when it is not one of them.
  onlineImage* find(const std::string& address) const;

 private:
  // Starts the fetching threads; fails when none could start, and so no image is fetched.
  platform::status startThreads();
  // Fetches the images in turn until all are taken or `stop` is asked for.
  void fetchAll(const std::stop_token& stop);
  // One image fetched ahead has been taken by an upload, or its fetch failed.
  void claimOne();

  curlGlobal global_;
  const uploadSettings settings_;
  std::map<std::string, std::unique_ptr<onlineImage>> images_;
  std::vector<onlineImage*> order_;  // in the order the arguments named them
  std::mutex mutex_;
  std::condition_variable_any claimed_;  // an image fetched ahead was taken
  std::size_t next_ = 0;                 // of `order_`, the next to fetch
  std::size_t ahead_ = 0;                // images being fetched or fetched, not yet taken
  // Last, so that the threads are joined before anything they use goes.
  std::vector<std::jthread> threads_;
};

/// Stops the fetches under way, if any, and joins their threads: a run that ends with a failure
/// leaves no thread running.
void stopOnlineFetches();

/// The image of the fetches under way fetched from `path`; null when `path` is not an
/// address being fetched (a file on disk).
onlineImage* findOnlineImage(const std::string& path);

/// The name a file is uploaded under: an online image's name, or the file's own.
std::string uploadFileName(const std::string& path);

}  // namespace tovrel
