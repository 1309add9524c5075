// Which arguments are addresses of online images, and the names their images are uploaded under.
#include "upload/fetch/online_image.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "silent_server.h"

namespace tovrel {
namespace {

struct addressCase {
  std::string argument;
  bool online;
};

class uploadOnlineAddress : public ::testing::TestWithParam<addressCase> {};

TEST_P(uploadOnlineAddress, isAnAbsoluteHttpOrHttpsAddress) {
  EXPECT_EQ(isOnlineAddress(GetParam().argument), GetParam().online) << GetParam().argument;
}

INSTANTIATE_TEST_SUITE_P(arguments, uploadOnlineAddress,
                         ::testing::Values(addressCase{"http://host/a.png", true},
                                           addressCase{"HTTPS://host:8443/dir/a.png?x=1", true},
                                           addressCase{"https://user:secret@host/a.png", true},
                                           addressCase{"ftp://host/a.png", false},
                                           addressCase{"file:///tmp/a.png", false},
                                           addressCase{"https:/host/a.png", false},  // no authority
                                           addressCase{"host/a.png", false},
                                           addressCase{"a.png", false},
                                           addressCase{"https://", false}));

struct nameCase {
  std::string address;
  std::string name;
};

class uploadOnlineImageName : public ::testing::TestWithParam<nameCase> {};

TEST_P(uploadOnlineImageName, isThePathsLastElementDecoded) {
  EXPECT_EQ(onlineImageName(GetParam().address), GetParam().name) << GetParam().address;
}

INSTANTIATE_TEST_SUITE_P(
    addresses, uploadOnlineImageName,
    ::testing::Values(nameCase{"https://host/dir/a.png", "a.png"},
                      nameCase{"https://host/dir/a%20b%C3%BC.png", "a b\xC3\xBC.png"},
                      nameCase{"https://host/a.png?size=large#top", "a.png"},
                      nameCase{"https://host/dir/a%2Fb.png", "b.png"},
                      nameCase{"https://host/dir/..%2F..%5Cetc%2Fpasswd", "passwd"},
                      nameCase{"https://host/dir/a%2F", "image"},
                      nameCase{"https://host/100%.png", "100%.png"},  // no escape
                      nameCase{"https://host/dir/", "image"}, nameCase{"https://host", "image"},
                      nameCase{"https://host/", "image"}));

// The run is over while a fetch still waits for a server that never answers: the fetches go at
// once, their threads joined, instead of waiting for the fetch's own time limit.
TEST(uploadOnlineFetches, goingStopsAFetchThatWaitsForAServer) {
  const testing::silentServer server;
  uploadSettings settings;
  settings.UserAgent = "test";
  settings.TargetSystem = "linux";
  auto fetches =
      std::make_unique<onlineFetches>(std::vector<std::string>{server.address()}, settings);
  onlineImage* image = fetches->find(server.address());
  ASSERT_NE(image, nullptr);
  // Long enough for the request to reach the server and wait there.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(image->failure(), "");
  std::future<void> gone = std::async(std::launch::async, [&fetches] { fetches.reset(); });
  EXPECT_EQ(gone.wait_for(std::chrono::seconds(5)), std::future_status::ready)
      << "the fetch went on after its fetches went";
}

}  // namespace
}  // namespace tovrel
