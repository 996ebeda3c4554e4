// The hand-over listener against another local user's flood: 1,100
// connections held open with unfinished requests (each one the listener
// drops opened again at once), while the listener's process is held to a
// desktop session's 1,024 open files (tests/support/handover_listener.cc).
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <sstream>
#include <thread>
#include <vector>

#include "support/handover_flood.h"
#include "support/processes.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kBin = MV_BIN_DIR;
constexpr size_t kFlood = 1100;

TEST(HandOverFlood, AnsweredWithinASecondAndTheProcessStaysUpAt1024Files) {
  // The flood's side needs more than 1,100 descriptors of its own.
  rlimit files{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  files.rlim_cur = std::max<rlim_t>(files.rlim_cur, std::min<rlim_t>(files.rlim_max, 4096));
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
  ASSERT_GE(files.rlim_cur, kFlood + 200) << "too few descriptors allowed for the flood";

  mvtest::Process listener(kBin + "/mv-test-handover", {"1024"}, {});
  std::string line;
  ASSERT_TRUE(mvtest::eventually(
      [&] {
        bool ended = listener.wait(20ms).has_value();  // reads its output meanwhile
        line = listener.output();
        return line.find('\n') != std::string::npos || ended;
      },
      10s));
  int port = 0;
  std::string hash;
  size_t capacity = 0;
  std::istringstream(line) >> port >> hash >> capacity;
  ASSERT_GT(port, 0) << line;
  EXPECT_EQ(capacity, 256u);
  ASSERT_EQ(mvtest::handOver(port, hash, 1s).status, 302);

  {
    mvtest::Flood flood(port, kFlood);
    mvtest::eventually([&] { return flood.connectedOnce() == kFlood || !listener.running(); }, 30s);
    ASSERT_TRUE(listener.running()) << "the listener's process ended with " << flood.held() << " held";
    ASSERT_EQ(flood.connectedOnce(), kFlood);
    // Past the first byte's deadline, so the listener has dropped and the
    // flood opened again many of them.
    auto until = Clock::now() + 3s;
    size_t mostDescriptors = 0;
    int answered = 0;
    while (Clock::now() < until) {
      mvtest::HandOverExchange e = mvtest::handOver(port, hash, 1s);
      EXPECT_EQ(e.status, 302) << "after " << std::chrono::duration_cast<std::chrono::milliseconds>(e.took).count()
                               << " ms, with " << flood.held() << " held";
      answered += e.status == 302;
      mostDescriptors = std::max(mostDescriptors, mvtest::openDescriptors(listener.pid()));
      std::this_thread::sleep_for(100ms);
    }
    EXPECT_GT(answered, 10);
    // The listener's share, beside what the rest of the process holds.
    EXPECT_LE(mostDescriptors, 300 + 100 + capacity + 16);
    EXPECT_TRUE(listener.running()) << listener.output();
  }
  EXPECT_TRUE(listener.running()) << listener.output();
  EXPECT_EQ(mvtest::handOver(port, hash, 1s).status, 302);
}

}  // namespace
