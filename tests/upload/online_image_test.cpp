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
                      nameCase{"https://host/dir/x%2F..", "image"},
                      nameCase{"https://host/dir/x%5C.", "image"},
                      nameCase{"https://host/dir/..a.png", "..a.png"},
                      nameCase{"https://host/100%.png", "100%.png"},  // no escape
                      nameCase{"https://host/dir/", "image"}, nameCase{"https://host", "image"},
                      nameCase{"https://host/", "image"}));

// Every upload of an image gets its body, or the fetch's own reason for having none; a body
// the last upload took over is never handed out again as if it were there.
TEST(uploadOnlineImage, givesEachUploadTheBodyOrTheFetchsReason) {
  onlineImage image("https://host/a.png");
  image.addUse();
  image.addUse();
  EXPECT_EQ(image.takeBody().error, "the fetch has not ended");
  auto body = std::make_shared<keptBytes>();
  ASSERT_TRUE(body->append("png", 3));
  image.finish({body, {}});
  const platform::result<std::shared_ptr<const keptBytes>> first = image.takeBody();
  ASSERT_TRUE(first) << first.error;
  EXPECT_EQ(first.value, body);
  const platform::result<std::shared_ptr<const keptBytes>> last = image.takeBody();
  ASSERT_TRUE(last) << last.error;
  EXPECT_EQ(last.value, body);
  EXPECT_EQ(body.use_count(), 3) << "the image still holds the body its last upload took";
  const platform::result<std::shared_ptr<const keptBytes>> beyond = image.takeBody();
  EXPECT_FALSE(beyond);
  EXPECT_EQ(beyond.value, nullptr);

  onlineImage failed("https://host/b.png");
  failed.addUse();
  failed.addUse();
  failed.finish({nullptr, "the server answered 404"});
  for (int upload = 0; upload < 2; ++upload) {
    const platform::result<std::shared_ptr<const keptBytes>> taken = failed.takeBody();
    EXPECT_FALSE(taken) << "upload " << upload;
    EXPECT_EQ(taken.error, "the server answered 404") << "upload " << upload;
    EXPECT_EQ(taken.value, nullptr) << "upload " << upload;
  }
}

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
  EXPECT_EQ(image->takeBody().error, "the fetch has not ended");
  std::future<void> gone = std::async(std::launch::async, [&fetches] { fetches.reset(); });
  EXPECT_EQ(gone.wait_for(std::chrono::seconds(5)), std::future_status::ready)
      << "the fetch went on after its fetches went";
}

}  // namespace
}  // namespace tovrel
