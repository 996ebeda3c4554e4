#include "hub/service.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "hub/service_launchd.h"
#include "hub/service_systemd.h"
#include "support/temp_dir.h"

namespace mv {
namespace {

using mvtest::readText;
using mvtest::TempDir;
using mvtest::writeScript;
using mvtest::writeText;

// A fake service tool: records each call's arguments (one line, each
// argument followed by "|"), exits with the status stored for its first
// argument, and prints a little output with surrounding blanks.
void writeFakeTool(const TempDir& dir, const std::string& path) {
  writeScript(path,
              "for a in \"$@\"; do printf '%s|' \"$a\"; done >> " + dir.file("calls") + "\n"
              "echo >> " + dir.file("calls") + "\n"
              "for a in \"$@\"; do case \"$a\" in --*) ;; *) verb=$a; break;; esac; done\n"
              "echo \"  output of $verb  \"\n"
              "exit $(cat " + dir.file("status-") + "$verb 2>/dev/null || echo 0)\n");
}

struct Outcome {
  std::string calls, log;
};

class ServiceTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::string home = dir.file("home");

  Outcome run(ServiceManager& manager, bool restart) {
    Logger log(dir.file("menubar.log"));
    HubService service(manager, log);
    restart ? service.restartHub() : service.ensureHubLoaded();
    Outcome out{readText(dir.file("calls")), readText(dir.file("menubar.log"))};
    ::unlink(dir.file("calls").c_str());
    ::unlink(dir.file("menubar.log").c_str());
    return out;
  }
};

TEST_F(ServiceTest, LaunchdCommandLines) {
  writeFakeTool(dir, dir.file("launchctl"));
  LaunchdAgent agent(home, 501, dir.file("launchctl"));
  EXPECT_EQ(agent.domain(), "gui/501");
  EXPECT_EQ(agent.definitionFile(), home + "/Library/LaunchAgents/com.mirravel.hub.plist");

  // Loaded: one print and nothing else, no log line.
  Outcome loaded = run(agent, false);
  EXPECT_EQ(loaded.calls, "print|gui/501/com.mirravel.hub|\n");
  EXPECT_EQ(loaded.log, "");

  // Not loaded, no plist: one line naming it, no bootstrap.
  writeText(dir.file("status-print"), "113");
  Outcome noPlist = run(agent, false);
  EXPECT_EQ(noPlist.calls, "print|gui/501/com.mirravel.hub|\n");
  EXPECT_NE(noPlist.log.find("] no " + agent.definitionFile() + ": the hub isn't installed for this user\n"),
            std::string::npos);

  // Not loaded, plist present: bootstrap, its failure logged too.
  writeText(agent.definitionFile(), "<plist/>");
  writeText(dir.file("status-bootstrap"), "5");
  Outcome boot = run(agent, false);
  EXPECT_EQ(boot.calls, "print|gui/501/com.mirravel.hub|\nbootstrap|gui/501|" + agent.definitionFile() + "|\n");
  EXPECT_NE(boot.log.find("] starting the hub (launchctl bootstrap): exit status 5 output of bootstrap\n"),
            std::string::npos) << boot.log;

  // Restart while not loaded behaves like loading (which looks again).
  Outcome restartUnloaded = run(agent, true);
  EXPECT_EQ(restartUnloaded.calls, "print|gui/501/com.mirravel.hub|\n" + boot.calls);

  // Restart while loaded: kickstart -k.
  writeText(dir.file("status-print"), "0");
  Outcome kick = run(agent, true);
  EXPECT_EQ(kick.calls, "print|gui/501/com.mirravel.hub|\nkickstart|-k|gui/501/com.mirravel.hub|\n");
  EXPECT_NE(kick.log.find("] restarting the hub (launchctl kickstart -k): <nil> output of kickstart\n"),
            std::string::npos) << kick.log;
}

TEST_F(ServiceTest, MissingLaunchctlCountsAsNotLoaded) {
  LaunchdAgent agent(home, 501, dir.file("no-such-launchctl"));
  writeText(agent.definitionFile(), "<plist/>");
  Outcome out = run(agent, false);
  EXPECT_NE(out.log.find("starting the hub (launchctl bootstrap): start " + dir.file("no-such-launchctl") +
                         ": No such file or directory \n"),
            std::string::npos) << out.log;
}

TEST_F(ServiceTest, SystemdUserServiceOnPath) {
  writeFakeTool(dir, dir.file("bin/systemctl"));
  std::string oldPath = std::getenv("PATH");
  ::setenv("PATH", (dir.file("bin") + ":" + oldPath).c_str(), 1);
  SystemdUserService unit(home);
  EXPECT_EQ(unit.definitionFile(), home + "/.config/systemd/user/com.mirravel.hub.service");

  Outcome active = run(unit, false);
  EXPECT_EQ(active.calls, "--user|is-active|--quiet|com.mirravel.hub.service|\n");

  // Neither running nor failed: not loaded, so start-up starts it.
  writeText(dir.file("status-is-active"), "3");
  writeText(dir.file("status-is-failed"), "1");
  writeText(unit.definitionFile(), "[Service]\n");
  Outcome start = run(unit, false);
  EXPECT_EQ(start.calls,
            "--user|is-active|--quiet|com.mirravel.hub.service|\n--user|is-failed|--quiet|com.mirravel.hub.service|\n"
            "--user|start|com.mirravel.hub.service|\n");
  EXPECT_NE(start.log.find("] starting the hub (systemctl --user start): <nil> output of start\n"),
            std::string::npos) << start.log;

  // A hub that crashed and that systemd gave up on still counts as loaded,
  // so a restart restarts it.
  writeText(dir.file("status-is-failed"), "0");
  Outcome restart = run(unit, true);
  EXPECT_NE(restart.calls.find("--user|restart|com.mirravel.hub.service|\n"), std::string::npos);
  EXPECT_NE(restart.log.find("] restarting the hub (systemctl --user restart): <nil> output of restart\n"),
            std::string::npos);

  ::setenv("PATH", dir.file("empty").c_str(), 1);
  EXPECT_FALSE(unit.isLoaded());
  ::setenv("PATH", oldPath.c_str(), 1);
}

// The definition files are joined onto the home folder as every other path
// is: no home folder leaves them relative, never under "/".
TEST(ServiceDefinitionFile, JoinedOntoTheHomeFolder) {
  struct Case {
    std::string home, plist, unit;
  };
  const Case cases[] = {
      {.home = "/home/u", .plist = "/home/u/Library/LaunchAgents/com.mirravel.hub.plist",
       .unit = "/home/u/.config/systemd/user/com.mirravel.hub.service"},
      {.home = "/home/u/", .plist = "/home/u/Library/LaunchAgents/com.mirravel.hub.plist",
       .unit = "/home/u/.config/systemd/user/com.mirravel.hub.service"},
      {.home = "", .plist = "Library/LaunchAgents/com.mirravel.hub.plist",
       .unit = ".config/systemd/user/com.mirravel.hub.service"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.home);
    EXPECT_EQ(LaunchdAgent(c.home, 501).definitionFile(), c.plist);
    EXPECT_EQ(SystemdUserService(c.home).definitionFile(), c.unit);
  }
}

}  // namespace
}  // namespace mv
