// A lane told to stop returns at once, without a failure of its own and without waiting for
// what it is waiting on: a server that never answers, or a worker counting a pipe that never
// gives a byte. The run then ends with the failure that stopped it, and the lane's thread is
// joined, never left running.

#include "upload/run/upload_lane.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "silent_server.h"
#include "test_support.h"
#include "upload/http/curl_handles.h"
#include "upload/run/run_plan.h"

namespace tovrel {
namespace {

using testing::scratchDirectory;
using testing::silentServer;

uploadSettings settingsFor(const std::string& address) {
  uploadSettings settings;
  settings.Address = address;
  settings.Token = "token";
  settings.Sender = "cli/test";
  settings.UserAgent = "test";
  settings.TargetSystem = "linux";
  return settings;
}

struct stopCase {
  const char* name;
  bool pipe;  // the file is a pipe nobody writes to, so its count never ends
};

TEST(uploadLaneStop, aStoppedLaneReturnsAtOnceWhateverItWaitsFor) {
  const curlGlobal global;
  ASSERT_EQ(global.code(), CURLE_OK);
  for (const stopCase c :
       {stopCase{"server never answers", false}, stopCase{"pipe never written", true}}) {
    SCOPED_TRACE(c.name);
    const scratchDirectory scratch;
    const std::string path = scratch.path() + "/image.png";
    if (c.pipe) {
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    } else {
      std::ofstream(path, std::ios::binary) << std::string(100'000, 'p');
    }
    const silentServer server;
    const uploadSettings settings = settingsFor(server.address());
    const std::vector<std::string> paths{path};
    std::vector<apiResult> results(paths.size());
    const runPlan plan = planRun(paths.size(), 100'000, 2, 1024);
    laneGauge gauge;
    auto lane =
        std::make_unique<uploadLane>(settings, laneFiles(paths, 0, 1), results, plan, gauge, false);
    startLine starting(1);
    std::promise<platform::status> ended;
    std::future<platform::status> outcome = ended.get_future();
    std::jthread thread([&](std::stop_token stop) { ended.set_value(lane->run(starting, stop)); });

    // Without a stop the lane would still be waiting long after this: the server's silence
    // ends it only with the 10-second time limit, and the pipe's never.
    EXPECT_EQ(outcome.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
    thread.request_stop();
    const bool returned = outcome.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    EXPECT_TRUE(returned) << "the lane went on after the stop";
    if (c.pipe) {
      // Lets the worker's count end, so that the lane can be let go.
      const int writer = ::open(path.c_str(), O_WRONLY);
      if (writer >= 0) ::close(writer);
    }
    thread.join();
    if (returned) {
      const platform::status ran = outcome.get();
      EXPECT_TRUE(ran) << "a stop is no failure of the lane's: " << ran.error;
    }
    lane.reset();
  }
}

}  // namespace
}  // namespace tovrel
