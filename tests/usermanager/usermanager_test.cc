// The hub's service against a real systemd user manager: the development
// hub installed as the user unit, the companion's face and its status line
// through each of the unit's states. Run by with-user-manager.sh as the
// test user of that manager.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <memory>

#include "base/process.h"
#include "hub/service.h"
#include "core/app.h"
#include "support/processes.h"
#include "support/temp_dir.h"
#include "hub/watchdog.h"

namespace mv {
namespace {

using mvtest::eventually;
using mvtest::Process;
using mvtest::readText;
using mvtest::writeScript;
using mvtest::writeText;
using std::chrono::milliseconds;

constexpr char kUnit[] = "com.mirravel.hub.service";
constexpr char kStopped[] = "The hub is stopped (Restart the hub to start it)";
constexpr char kStarting[] = "The hub is starting…";
constexpr char kConnected[] = "Connected as “Dev User”";

// The real systemctl, whatever stands first on PATH.
std::string systemctl(const std::vector<std::string>& args, int* status = nullptr) {
  std::vector<std::string> all{"--user"};
  all.insert(all.end(), args.begin(), args.end());
  Process p("/bin/systemctl", all, {});
  std::optional<int> st = p.wait(milliseconds(60000));
  if (status) *status = st.value_or(-1);
  return trimSpace(p.output());
}

std::string unitProperty(const std::string& name) { return systemctl({"show", "-p", name, "--value", kUnit}); }

class UserManagerTest : public ::testing::Test {
 protected:
  // The manager must answer; units of others that failed ("degraded") do
  // not matter here, and the hub's own unit is put back to a clean start.
  static void SetUpTestSuite() {
    std::string state = systemctl({"is-system-running"});
    ASSERT_TRUE(state == "running" || state == "degraded")
        << "no user manager (state: " << state << "): run through with-user-manager.sh";
    if (state == "degraded") {
      std::cout << "failed units of others: " << systemctl({"list-units", "--failed", "--plain", "--no-legend"})
                << "\n";
    }
    systemctl({"stop", kUnit});
    systemctl({"reset-failed", kUnit});
    ASSERT_EQ(unitProperty("ActiveState"), "inactive") << "the hub's unit did not come to rest";
  }

  void SetUp() override {
    home = std::getenv("HOME");
    folders = resolveFolders(home, home + "/.mirravel");
    makeFolders(folders.log);
    makeFolders(folders.support);
    // A systemctl in front of the real one that only records: the face
    // must not need it while the manager answers on the bus.
    spy = home + "/spy";
    writeScript(spy + "/systemctl", "echo \"$*\" >> " + spy + "/calls\nexec /bin/systemctl \"$@\"\n");
    ::setenv("PATH", (spy + ":" + std::getenv("PATH")).c_str(), 1);
    installUnit("");
    app = std::make_unique<App>(folders, ArgSet(), makeServiceManager(folders.home));
  }

  void TearDown() override {
    systemctl({"stop", kUnit});
    systemctl({"reset-failed", kUnit});
    EXPECT_EQ(readText(spy + "/calls"), "") << "the face spawned systemctl although the manager answers";
    ::unlink((spy + "/calls").c_str());
  }

  // The development hub as the user's unit; extra lines go into [Service].
  void installUnit(const std::string& extra) {
    writeText(home + "/.config/systemd/user/" + kUnit,
              "[Unit]\nDescription=Mirravel hub (development)\n\n[Service]\n"
              "ExecStart=" MV_BIN_DIR "/mirravel-devhub serve --state %h/.mirravel\n"
              "Restart=no\n" + extra);
    systemctl({"daemon-reload"});
    // The manager leaves the bus while it reloads, and the face then asks
    // systemctl; wait until it is back.
    ASSERT_TRUE(eventually(
        [] {
          Process p("/usr/bin/busctl", {"--user", "status", "org.freedesktop.systemd1"}, {});
          return p.wait(milliseconds(10000)) == 0;
        },
        milliseconds(20000)));
  }

  // The status line as `mirravel-desktop --status` prints it.
  std::string statusLine() {
    Process p(MV_BIN_DIR "/mirravel-desktop", {"--status"}, {});
    EXPECT_EQ(p.wait(milliseconds(60000)), 0);
    return trimSpace(p.output());
  }

  bool settlesOn(const std::string& line) {
    return eventually([&] { return statusLine() == line; }, milliseconds(20000));
  }

  std::string log() { return readText(folders.log + "/menubar.log"); }

  std::string home, spy;
  Folders folders;
  std::unique_ptr<App> app;
};

TEST_F(UserManagerTest, StatusLineFollowsTheUnit) {
  EXPECT_EQ(statusLine(), kStopped) << "installed but never started";

  app->service.ensureHubLoaded();
  EXPECT_EQ(unitProperty("ActiveState"), "active");
  EXPECT_NE(log().find("] starting the hub (systemctl --user start): <nil> \n"), std::string::npos) << log();
  EXPECT_TRUE(settlesOn(kConnected)) << statusLine();

  systemctl({"stop", kUnit});
  EXPECT_EQ(statusLine(), kStopped);

  // Killed with nobody to restart it: failed, which still counts as loaded.
  app->service.ensureHubLoaded();
  ASSERT_TRUE(settlesOn(kConnected));
  systemctl({"kill", "-s", "KILL", kUnit});
  ASSERT_TRUE(eventually([] { return unitProperty("ActiveState") == "failed"; }, milliseconds(20000)));
  EXPECT_EQ(statusLine(), kStarting);
  EXPECT_TRUE(app->service.hubLoaded());

  // Waiting to be restarted by the manager: activating.
  systemctl({"reset-failed", kUnit});
  installUnit("Restart=always\nRestartSec=60\n");
  app->service.ensureHubLoaded();
  ASSERT_TRUE(settlesOn(kConnected));
  systemctl({"kill", "-s", "KILL", kUnit});
  ASSERT_TRUE(eventually([] { return unitProperty("SubState") == "auto-restart"; }, milliseconds(20000)));
  EXPECT_EQ(unitProperty("ActiveState"), "activating");
  EXPECT_EQ(statusLine(), kStarting);
}

TEST_F(UserManagerTest, RestartThroughTheFace) {
  // Stopped: a restart starts it.
  app->service.restartHub();
  ASSERT_TRUE(settlesOn(kConnected));
  std::string first = unitProperty("MainPID");

  // Running: a new process, and the call returns once the job is done.
  app->service.restartHub();
  EXPECT_EQ(unitProperty("ActiveState"), "active");
  EXPECT_NE(unitProperty("MainPID"), first);
  EXPECT_NE(log().find("] restarting the hub (systemctl --user restart): <nil> \n"), std::string::npos) << log();
  EXPECT_TRUE(settlesOn(kConnected));

  // A unit the manager cannot start: the job's failure is logged.
  systemctl({"stop", kUnit});
  installUnit("ExecStartPre=/bin/false\n");
  app->service.ensureHubLoaded();
  EXPECT_NE(log().find("] starting the hub (systemctl --user start): the job ended: failed \n"), std::string::npos)
      << log();
}

TEST_F(UserManagerTest, WatchdogRepairsAKilledHub) {
  app->service.ensureHubLoaded();
  ASSERT_TRUE(settlesOn(kConnected));
  std::string pid = unitProperty("MainPID");
  ASSERT_EQ(::kill(std::stoi(pid), SIGKILL), 0);
  ASSERT_TRUE(eventually([] { return unitProperty("ActiveState") == "failed"; }, milliseconds(20000)));

  Watchdog dog;
  dog.probe = [this] { return probeHub(app->channel, app->hub, app->service); };
  dog.restart = [this] { app->service.restartHub(); };
  dog.giveUp = [] { ADD_FAILURE() << "gave up"; };
  EXPECT_EQ(dog.step(), "waiting");
  EXPECT_EQ(dog.step(), "restarted");
  EXPECT_EQ(unitProperty("ActiveState"), "active");
  EXPECT_NE(unitProperty("MainPID"), pid);
  ASSERT_TRUE(eventually([this] { return app->channel.hubAnswers(); }, milliseconds(20000)));
  EXPECT_EQ(dog.step(), "healthy");
  EXPECT_TRUE(settlesOn(kConnected));
}

}  // namespace
}  // namespace mv
