// Downloads and the companion's end: the real binary with its real window
// on the display, the development hub's console page, and a Downloads
// folder of the test's own. A download still coming when the companion
// ends leaves nothing in the folder; one cut off by a kill is cleared by
// the next start.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "base/netio.h"
#include "support/preconditions.h"
#include "support/processes.h"
#include "support/temp_dir.h"
#include "support/xdg_home.h"

namespace {

using mvtest::EnvChanges;
using mvtest::eventually;
using mvtest::Process;
using mvtest::readText;
using mvtest::TempDir;
using mvtest::writeText;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kBin = MV_BIN_DIR;
const std::string kDevBin = std::string(MV_SOURCE_DIR) + "/tools/devbin";
constexpr char kWorkPrefix[] = ".mirravel-download-";

class Downloads : public ::testing::Test {
 protected:
  TempDir root;
  std::string state = root.file("state");
  std::string home, downloads, support, logPath;
  std::optional<Process> hub;

  // A home of its own for each run, so that no run sees another's log.
  void useHome(const std::string& name) {
    home = root.file(name);
    downloads = home + "/Fetched";
    support = mvtest::dataIn(home);
    logPath = mvtest::logsIn(home) + "/menubar.log";
    fs::create_directories(downloads);
    writeText(home + "/.config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
  }

  void SetUp() override {
    if (!std::getenv("DISPLAY")) SKIP_OR_FAIL_UNDER_CI("needs a display (scripts/test.sh gives one)");
    useHome("home");
    hub.emplace(kBin + "/mirravel-devhub", std::vector<std::string>{"serve", "--state", state}, env());
    ASSERT_TRUE(hub->waitForLine("devhub ready", 10s));
  }

  void TearDown() override {
    if (hub) Process(kBin + "/mirravel-devhub", {"ctl", "--state", state, "stop"}, env()).wait(10s);
  }

  EnvChanges env() const {
    return mvtest::withXdg({{"HOME", home},
                            {"XDG_CONFIG_HOME", home + "/.config"},
                            {"MIRRAVEL_STATE", state},
                            {"MIRRAVEL_DEVHUB", kBin + "/mirravel-devhub"},
                            {"MIRRAVEL_DESKTOP_TEST", "1"},
                            {"MIRRAVEL_APP", std::nullopt},
                            {"PATH", kDevBin + ":" + kBin + ":/usr/bin:/bin"},
                            {"WAYLAND_DISPLAY", std::nullopt}});
  }

  std::string log() const { return readText(logPath); }

  // One command over the local socket; the answer without its newline.
  std::string ask(const std::string& line) {
    auto conn = mv::connectUnix(support + "/menubar.sock", mv::Seconds(2));
    if (!conn) return "no connection";
    auto deadline = mv::Clock::now() + std::chrono::seconds(30);
    mv::writeAll(conn.value().get(), line + "\n", deadline);
    std::string answer = mv::readLine(conn.value().get(), deadline, 1 << 20).data;
    if (!answer.empty() && answer.back() == '\n') answer.pop_back();
    return answer;
  }

  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(downloads)) found.push_back(entry.path().filename());
    std::sort(found.begin(), found.end());
    return found;
  }

  // Bytes WebKit has written into work folders so far.
  size_t inWork() const {
    size_t bytes = 0;
    for (const std::string& name : names()) {
      if (name.rfind(kWorkPrefix, 0) != 0) continue;
      std::error_code ec;
      for (const auto& entry : fs::directory_iterator(downloads + "/" + name, ec)) {
        bytes += fs::is_regular_file(entry.path(), ec) ? fs::file_size(entry.path(), ec) : 0;
      }
    }
    return bytes;
  }

  // A running companion whose window is downloading the hub's endless file.
  std::unique_ptr<Process> downloading() {
    auto app = std::make_unique<Process>(kBin + "/mirravel-desktop", std::vector<std::string>{"--background"},
                                         env());
    EXPECT_TRUE(eventually([&] { return ask("ping") == "unknown"; }, 20s)) << log();
    EXPECT_EQ(ask("show"), "ok");
    EXPECT_TRUE(eventually([&] { return log().find("] window: loaded ") != std::string::npos; }, 30s)) << log();
    EXPECT_EQ(ask("eval const a = document.createElement('a'); a.href = '/nav/slow?name=big.bin'; "
                  "a.download = ''; document.body.append(a); a.click(); return 0"),
              "[0]");
    EXPECT_TRUE(eventually([&] { return inWork() > 0; }, 20s)) << log();
    return app;
  }
};

TEST_F(Downloads, TheEndOfTheSessionLeavesNoWorkFolder) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    useHome(std::string("home-") + std::to_string(sig));
    auto app = downloading();
    if (HasFailure()) return;
    auto signalled = std::chrono::steady_clock::now();
    app->signal(sig);
    EXPECT_EQ(app->wait(15s), 0);
    std::printf("%s to exit with a download running: %.0f ms\n", strsignal(sig),
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - signalled).count());
    EXPECT_EQ(names(), std::vector<std::string>{}) << log();
    // Nor does a failure reach the person: they ended it.
    EXPECT_EQ(log().find("download-failed"), std::string::npos) << log();
  }
}

TEST_F(Downloads, TheNextStartClearsWhatAKilledRunLeft) {
  auto killed = downloading();
  if (HasFailure()) return;
  killed->signal(SIGKILL);
  killed->wait(15s);
  std::vector<std::string> left = names();
  ASSERT_EQ(left.size(), 1u);
  ASSERT_EQ(left[0].rfind(kWorkPrefix, 0), 0u) << left[0];

  // Another process's running download, whose folder it holds: it stays.
  std::string held = downloads + "/.mirravel-download-Held12";
  fs::create_directories(held);
  writeText(held + "/download.wkdownload", "coming");
  int lock = ::open(held.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);

  // Without a display as with one.
  EnvChanges noDisplay = env();
  noDisplay.insert_or_assign("DISPLAY", std::nullopt);
  Process next(kBin + "/mirravel-desktop", {"--background"}, noDisplay);
  EXPECT_TRUE(eventually([&] { return names() == std::vector<std::string>{".mirravel-download-Held12"}; }, 10s))
      << testing::PrintToString(names());
  EXPECT_EQ(readText(held + "/download.wkdownload"), "coming");
  ::close(lock);
  // Its loop may not be up yet to end it gracefully: how it ends is not the point here.
  next.signal(SIGKILL);
  next.wait(15s);
}

}  // namespace
