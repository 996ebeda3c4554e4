// Tools die with the process that started them, however it ends, even when
// the task that started them ended long before; hand-overs to the person's
// programs live on.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "support/processes.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

const std::string kBin = MV_BIN_DIR;


TEST(ToolLifetime, ToolsEndWithTheirStarterAndHandOversLiveOn) {
  struct Case {
    const char* lifetime;
    bool endsWithUs;
  };
  for (const Case c : {Case{"companion", true}, Case{"own", false}}) {
    SCOPED_TRACE(c.lifetime);
    mvtest::TempDir dir;
    const std::string pidFile = dir.file("tool.pid");
    mvtest::Process parent(kBin + "/mv-test-tool-parent", {c.lifetime, pidFile, "/bin/sleep", "300"}, {});
    ASSERT_TRUE(parent.waitForLine("ready", 10s));
    const pid_t tool = static_cast<pid_t>(std::atol(mvtest::readText(pidFile).c_str()));
    ASSERT_GT(tool, 0);
    // The thread that started it has ended; the tool runs on.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(mvtest::processEnded(tool)) << "the tool ended with the thread that started it";

    parent.signal(SIGKILL);  // no handler of its own runs
    ASSERT_TRUE(parent.wait(5s).has_value());
    if (c.endsWithUs) {
      EXPECT_TRUE(mvtest::eventually([&] { return mvtest::processEnded(tool); }, 5s)) << "the tool outlived its starter";
    } else {
      std::this_thread::sleep_for(500ms);
      EXPECT_FALSE(mvtest::processEnded(tool)) << "a hand-over ended with its starter";
    }
    ::kill(tool, SIGKILL);
  }
}

}  // namespace
