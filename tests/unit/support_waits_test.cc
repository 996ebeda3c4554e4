// The test support's own waits: each ends by its deadline and none keeps a
// core busy while it waits, so a broken program fails a test instead of
// hanging the run or slowing every test beside it.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <thread>

#include "support/fake_hub.h"
#include "support/processes.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

std::chrono::milliseconds threadCpu() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::chrono::milliseconds(t.tv_sec * 1000 + t.tv_nsec / 1000000);
}

// A child that closed its output but runs on: waiting for it sleeps. Spinning
// would take a fair share of a core even on a loaded machine, far above this.
TEST(SupportWaits, WaitingForAChildWithoutOutputSleeps) {
  mvtest::Process child("/bin/sh", {"-c", "exec >&-; sleep 5"}, {});
  auto before = threadCpu();
  EXPECT_FALSE(child.wait(1s).has_value());
  EXPECT_FALSE(child.waitForLine("never", 1s));
  EXPECT_LT((threadCpu() - before).count(), 30) << "ms of CPU in 2 s of waiting";
}

// A client that connects and never sends its request line does not keep the
// fake hub from being torn down.
TEST(SupportWaits, FakeHubStopsWithASilentClient) {
  mvtest::TempDir dir;
  auto* hub = new mvtest::FakeHub(dir.file("hub.sock"), mvtest::FakeReply{"ok\n"});
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, hub->path().c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::this_thread::sleep_for(500ms);  // let it accept and start reading
  // Torn down on a thread of its own, so a hang fails here instead of
  // holding the run.
  std::promise<void> done;
  auto ended = done.get_future();
  std::thread([hub, &done] {
    delete hub;
    done.set_value();
  }).detach();
  bool stopped = ended.wait_for(30s) == std::future_status::ready;
  ::close(fd);
  if (!stopped) ended.wait();  // the client is gone now; the read ends
  EXPECT_TRUE(stopped) << "the fake hub still waits for a request line";
}

}  // namespace
