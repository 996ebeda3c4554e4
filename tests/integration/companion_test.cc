// The real companion binary against the development hub on a real socket,
// with a temporary HOME and the development stand-in for systemctl on PATH,
// which records every call.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <regex>

#include "support/fake_hub.h"
#include "support/processes.h"
#include "support/temp_dir.h"
#include "support/xdg_home.h"

namespace {

using mvtest::EnvChanges;
using mvtest::eventually;
using mvtest::fileExists;
using mvtest::Process;
using mvtest::readText;
using mvtest::TempDir;
using mvtest::writeText;
using namespace std::chrono_literals;

const std::string kBin = MV_BIN_DIR;
const std::string kDevBin = std::string(MV_SOURCE_DIR) + "/tools/devbin";

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// True when something accepts connections on the socket at path.
bool listening(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

class Companion : public ::testing::Test {
 protected:
  TempDir root;
  std::string home = root.file("home");
  std::string state = root.file("state");
  std::string logPath = mvtest::logsIn(home) + "/menubar.log";
  std::string support = mvtest::dataIn(home);
  std::optional<std::string> runtime;  // none: the lock and socket are in support
  std::optional<Process> hub;

  EnvChanges env() const {
    return mvtest::withXdg({{"HOME", home},
                            {"MIRRAVEL_STATE", state},
                            {"MIRRAVEL_DEVHUB", kBin + "/mirravel-devhub"},
                            {"PATH", kDevBin + ":" + kBin + ":/usr/bin:/bin"},
                            {"DISPLAY", std::nullopt},
                            {"WAYLAND_DISPLAY", std::nullopt},
                            {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}},
                           runtime);
  }

  void startHub() {
    hub.emplace(kBin + "/mirravel-devhub", std::vector<std::string>{"serve", "--state", state}, env());
    ASSERT_TRUE(hub->waitForLine("devhub ready", 10s));
  }

  void ctl(const std::vector<std::string>& args) { ASSERT_EQ(mvtest::devhubCtl(kBin, state, args, env()), 0); }

  std::unique_ptr<Process> launch(const std::vector<std::string>& args) {
    return std::make_unique<Process>(kBin + "/mirravel-desktop", args, env());
  }

  // Runs a launch that must end by itself; returns its standard output.
  std::string runToEnd(const std::vector<std::string>& args) {
    auto p = launch(args);
    EXPECT_EQ(p->wait(20s), 0);
    return p->output();
  }

  std::string log() const { return readText(logPath); }
  std::string systemctlCalls() const { return readText(state + "/systemctl.calls"); }

  bool logHas(const std::string& what, std::chrono::milliseconds limit = 10s) {
    return eventually([&] { return log().find(what) != std::string::npos; }, limit);
  }
};

TEST_F(Companion, StatusLineFollowsTheHub) {
  EXPECT_EQ(runToEnd({"--status"}), "The hub is stopped (Restart the hub to start it)\n");
  startHub();
  EXPECT_EQ(runToEnd({"--status"}), "Connected as “Dev User”\n");
  ctl({"connect", ""});
  EXPECT_EQ(runToEnd({"--status", "--window"}), "Connected\n");
  ctl({"disconnect"});
  EXPECT_EQ(runToEnd({"--login", "--status"}), "Connecting to Mirravel…\n");
  ctl({"unlink"});
  EXPECT_EQ(runToEnd({"--status"}), "Not linked to an account yet\n");
  ctl({"link"});
  // A half-written state file is no word on the link: the line goes on to
  // what the hub's other file says (still disconnected).
  ctl({"torn", "state"});
  EXPECT_EQ(runToEnd({"--status"}), "Connecting to Mirravel…\n");

  // The status run writes no log line and takes no lock, even while an
  // instance runs.
  EXPECT_EQ(log(), "");
  auto running = launch({"--background"});
  ASSERT_TRUE(logHas("menu bar app started"));
  ctl({"link"});
  ctl({"connect", "Dev User"});
  EXPECT_EQ(runToEnd({"--status"}), "Connected as “Dev User”\n");
  EXPECT_EQ(count(log(), "\n"), 1u) << log();
}

TEST_F(Companion, RunningInstanceLoadsTheHubAndStopsOnTerm) {
  // The hub is installed but not running: start-up asks for it once.
  writeText(home + "/.config/systemd/user/com.mirravel.hub.service", "[Service]\n");
  auto running = launch({});
  ASSERT_TRUE(logHas("] menu bar app started (state " + state + ")\n"));
  ASSERT_TRUE(logHas("] starting the hub (systemctl --user start): <nil> "));
  // Start-up's own calls come first; the status line's refreshes check after them.
  EXPECT_EQ(systemctlCalls().rfind(
                "--user is-active --quiet com.mirravel.hub.service\n--user is-failed --quiet com.mirravel.hub.service\n"
                "--user start com.mirravel.hub.service\n",
                0),
            0u)
      << systemctlCalls();
  EXPECT_TRUE(fileExists(state + "/control.sock"));
  EXPECT_EQ(log().find("no native side"), std::string::npos) << log();
  // The menu's first refresh, after start-up's three calls, shows the run
  // loop is up, so the signal below meets its handler.
  ASSERT_TRUE(eventually([&] { return count(systemctlCalls(), "\n") > 3; }, 10s));

  // A second launch while the hub runs: --status reads it, and the running
  // instance is left alone by --background and --login.
  EXPECT_EQ(runToEnd({"--status"}), "Connected as “Dev User”\n");
  runToEnd({"--background"});
  runToEnd({"--login"});
  EXPECT_EQ(count(log(), "menu bar app started"), 1u);

  running->signal(SIGTERM);
  EXPECT_EQ(running->wait(10s), 0);
  EXPECT_TRUE(logHas("] menu bar app stopped\n"));
  // Closing the companion leaves the hub running.
  EXPECT_EQ(runToEnd({"--status"}), "Connected as “Dev User”\n");
  Process stop(kBin + "/mirravel-devhub", {"ctl", "--state", state, "stop"}, env());
  stop.wait(10s);
}

TEST_F(Companion, SecondLaunchFallsBackToTheBrowser) {
  startHub();
  auto running = launch({"--background"});
  ASSERT_TRUE(logHas("menu bar app started"));
  runToEnd({});
  runToEnd({"--window"});
  // The running instance has no console window yet, so for each request it
  // opened the console through the command-line tool (absent here, so only
  // its failure is logged).
  if (!fileExists("/usr/local/mirravel/bin/mirravel")) {
    EXPECT_EQ(count(log(), "] open: start /usr/local/mirravel/bin/mirravel: No such file or directory\n"), 2u)
        << log();
  }
  EXPECT_TRUE(running->running());
}

// A running instance that holds the lock but gives no answer: the second
// launch opens the console in the browser through the command-line tool
// (absent here, so only its failure is logged), once.
TEST_F(Companion, SecondLaunchWithoutAnAnswerOpensTheBrowser) {
  const std::string cli = "/usr/local/mirravel/bin/mirravel";
  if (fileExists(cli)) GTEST_SKIP() << cli << " is installed here; this test would open a browser";
  const std::string opened = "] open: start " + cli + ": No such file or directory\n";
  std::filesystem::create_directories(support);
  int lock = ::open((support + "/menubar.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  struct Case {
    const char* name;
    std::optional<mvtest::FakeReply> peer;  // none: nobody listens
  };
  const Case cases[] = {
      {.name = "no socket", .peer = std::nullopt},
      {.name = "closed without an answer", .peer = mvtest::FakeReply{""}},
      {.name = "an empty answer", .peer = mvtest::FakeReply{"  \n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<mvtest::FakeHub> peer;
    if (c.peer) peer.emplace(support + "/menubar.sock", *c.peer);
    const size_t before = count(log(), opened);
    runToEnd({});
    EXPECT_EQ(count(log(), opened), before + 1) << log();
    if (peer) {
      EXPECT_EQ(peer->requests(), std::vector<std::string>{"show\n"});
    }
  }
  EXPECT_EQ(log().find("menu bar app started"), std::string::npos) << log();
  ::close(lock);
}

// An instance killed outright leaves its socket file behind; the next one
// takes the path back and a later launch reaches it there.
TEST_F(Companion, InstanceKilledOutrightLeavesASocketTheNextOneTakesBack) {
  startHub();
  const std::string sock = support + "/menubar.sock";
  auto first = launch({"--background"});
  ASSERT_TRUE(logHas("menu bar app started"));
  ASSERT_TRUE(eventually([&] { return fileExists(sock); }, 10s));
  first->signal(SIGKILL);
  first->wait(10s);
  ASSERT_TRUE(fileExists(sock)) << "the killed instance's socket is gone";
  // A child the instance was starting at that moment holds a copy of the
  // listener until its exec closes it.
  ASSERT_TRUE(eventually([&] { return !listening(sock); }, 5s)) << "nobody should listen on a killed instance's socket";

  auto second = launch({"--background"});
  ASSERT_TRUE(eventually([&] { return count(log(), "menu bar app started") == 2; }, 10s)) << log();
  ASSERT_TRUE(eventually([&] { return listening(sock); }, 10s)) << log();
  // A link that is not one of ours: only the running instance, having
  // received it, says so.
  runToEnd({"mirravel://elsewhere"});
  EXPECT_TRUE(logHas("] link: not one of ours — ignored\n")) << log();
  EXPECT_EQ(log().find("no local socket"), std::string::npos) << log();
  EXPECT_TRUE(second->running());
}

TEST_F(Companion, VoiceKeyStateReachesTheHub) {
  // No display here: the key source cannot start, and the hub hears so.
  startHub();
  ctl({"voice", "{\"code\":\"F5\"}"});
  auto running = launch({"--background"});
  auto reported = [&] { return readText(state + "/journal.jsonl").find("\"op\":\"voice.report\""); };
  ASSERT_TRUE(eventually([&] { return reported() != std::string::npos; }, 20s));
  std::string journal = readText(state + "/journal.jsonl");
  size_t start = journal.rfind('\n', reported());
  std::string line = journal.substr(start == std::string::npos ? 0 : start + 1);
  line = line.substr(0, line.find('\n'));
  EXPECT_NE(line.find("\"state\":\"unavailable\""), std::string::npos) << line;
  EXPECT_NE(line.find("\"app\":\"menubar\""), std::string::npos) << line;
  EXPECT_TRUE(logHas("] voice: the global key is {\"code\":\"F5\"}\n"));
}

TEST_F(Companion, LoginWithStartAtLoginOffExitsBeforeTheLock) {
  writeText(support + "/menubar-login-off", "off\n");
  // Private, as an earlier run left it: nothing to narrow, nothing to log.
  std::filesystem::permissions(support, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
  auto p = launch({"--login"});
  EXPECT_EQ(p->wait(10s), 0);
  EXPECT_FALSE(fileExists(support + "/menubar.lock"));
  EXPECT_EQ(log(), "");
}

// A support folder an earlier version left open to others is narrowed at
// start, with a line in the log.
TEST_F(Companion, AnOpenSupportFolderIsNarrowedAndLogged) {
  writeText(support + "/menubar-login-off", "off\n");
  std::filesystem::permissions(support, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                            std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                            std::filesystem::perms::others_exec,
                               std::filesystem::perm_options::replace);
  auto p = launch({"--login"});
  EXPECT_EQ(p->wait(10s), 0);
  EXPECT_EQ(std::filesystem::status(support).permissions(), std::filesystem::perms::owner_all);
  EXPECT_TRUE(logHas("] folders: " + support + " was open to others; now 0700\n")) << log();
}

TEST_F(Companion, TwelveLaunchesLeaveOneInstance) {
  startHub();
  std::vector<std::unique_ptr<Process>> launches;
  for (int i = 0; i < 12; ++i) launches.push_back(launch({"--background"}));
  ASSERT_TRUE(logHas("menu bar app started"));
  int running = 0;
  for (auto& p : launches) {
    auto status = p->wait(3s);
    if (!status) {
      ++running;
    } else {
      EXPECT_EQ(*status, 0);
    }
  }
  EXPECT_EQ(running, 1);
  EXPECT_EQ(count(log(), "menu bar app started"), 1u);
}

TEST_F(Companion, UnlinkedMacGetsThePairingPageOnce) {
  startHub();
  ctl({"unlink"});
  auto running = launch({"--background"});
  ASSERT_TRUE(logHas("not linked to an account: opening the pairing page in the Mirravel window", 15s));
  EXPECT_TRUE(std::regex_match(readText(support + "/pairing-opened"),
                               std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ")));
  // One more pass of the watcher (10 s on) lies within six passes of the
  // status refresh (2 s apart), which the systemctl stand-in counts.
  const size_t refreshes = count(systemctlCalls(), "is-active");
  ASSERT_TRUE(eventually([&] { return count(systemctlCalls(), "is-active") >= refreshes + 6; }, 40s));
  EXPECT_EQ(count(log(), "opening the pairing page"), 1u);
}

// A second launch reaches the running instance through its socket for home
// folders of every length whose socket path fits an address; for the first
// that does not, the running instance says why.
TEST_F(Companion, SecondLaunchReachesTheRunningInstanceForEveryHomeLength) {
  const std::string socketTail = "/.local/share/mirravel/menubar.sock";
  const size_t room = 107;  // a socket address's path, without its closing NUL
  for (size_t length = root.path().size() + 2; length + socketTail.size() <= room + 1; ++length) {
    home = root.path() + "/" + std::string(length - root.path().size() - 1, 'h');
    logPath = mvtest::logsIn(home) + "/menubar.log";
    support = mvtest::dataIn(home);
    bool fits = length + socketTail.size() <= room;
    SCOPED_TRACE(home);
    auto running = launch({"--background"});
    ASSERT_TRUE(logHas("menu bar app started"));
    ASSERT_TRUE(eventually(
        [&] { return fileExists(support + "/menubar.sock") || log().find("local socket") != std::string::npos; },
        10s));
    // A link that is not one of ours: only the running instance, having
    // received it, says so.
    auto second = launch({"mirravel://elsewhere"});
    EXPECT_EQ(second->wait(20s), 0);
    if (fits) {
      EXPECT_TRUE(logHas("] link: not one of ours — ignored\n")) << log();
      EXPECT_EQ(log().find("no local socket"), std::string::npos) << log();
    } else {
      EXPECT_NE(log().find("] window: no local socket: listen " + support + "/menubar.sock: socket path too long\n"),
                std::string::npos)
          << log();
      EXPECT_EQ(log().find("link: "), std::string::npos) << log();
    }
  }
}

// With a private runtime folder the lock and the socket live there (0700),
// so one instance holds even when its data folder is deleted under it.
TEST_F(Companion, LockAndSocketLiveInTheRuntimeFolder) {
  runtime = root.file("run");
  ASSERT_EQ(::mkdir(runtime->c_str(), 0700), 0);
  const std::string sock = *runtime + "/mirravel/menubar.sock";
  auto running = launch({"--background"});
  ASSERT_TRUE(logHas("menu bar app started"));
  ASSERT_TRUE(eventually([&] { return listening(sock); }, 10s)) << log();
  // Sticky, so that the runtime folder's clean-up leaves them alone.
  for (const char* name : {"menubar.lock", "menubar.sock"}) {
    struct stat st {};
    ASSERT_EQ(::stat((*runtime + "/mirravel/" + std::string(name)).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 07777, 01600u) << name;
  }
  EXPECT_EQ(std::filesystem::status(*runtime + "/mirravel").permissions(), std::filesystem::perms::owner_all);
  EXPECT_FALSE(fileExists(support + "/menubar.lock"));
  EXPECT_FALSE(fileExists(support + "/menubar.sock"));

  std::filesystem::remove_all(home + "/.local");
  EXPECT_EQ(runToEnd({"--background"}), "");
  runToEnd({"mirravel://elsewhere"});
  EXPECT_TRUE(logHas("] link: not one of ours — ignored\n")) << log();
  EXPECT_EQ(count(log(), "menu bar app started"), 0u) << "a second instance started: " << log();
  EXPECT_TRUE(running->running());
}

// A runtime folder open to others is not trusted: the lock and socket stay
// in the data folder, and the log says why.
TEST_F(Companion, AnOpenRuntimeFolderIsNotUsed) {
  runtime = root.file("run");
  ASSERT_EQ(::mkdir(runtime->c_str(), 0755), 0);
  ASSERT_EQ(::chmod(runtime->c_str(), 0755), 0);
  auto running = launch({"--background"});
  ASSERT_TRUE(logHas("menu bar app started"));
  EXPECT_TRUE(logHas("] folders: " + *runtime +
                     "/mirravel is not this user's private runtime folder; the lock and the "
                     "socket are in " +
                     support + "\n"));
  ASSERT_TRUE(eventually([&] { return listening(support + "/menubar.sock"); }, 10s)) << log();
  EXPECT_FALSE(fileExists(*runtime + "/mirravel"));
}

// A home that cannot be written: the lock in the runtime folder still
// keeps one instance. Permissions stop everyone but root, so as root the
// companion runs as nobody over a tree given to nobody.
TEST_F(Companion, ReadOnlyHomeStillKeepsOneInstance) {
  runtime = root.file("run");
  ASSERT_EQ(::mkdir(runtime->c_str(), 0700), 0);
  std::filesystem::create_directories(home);
  std::filesystem::create_directories(state);
  std::vector<std::string> prefix;
  if (::geteuid() == 0) {
    ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
    for (const std::string& path : {root.path(), home, state, *runtime})
      ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    prefix = {"--reuid=65534", "--regid=65534", "--clear-groups", kBin + "/mirravel-desktop"};
  }
  ASSERT_EQ(::chmod(home.c_str(), 0555), 0);
  auto start = [&](const std::vector<std::string>& args) {
    std::vector<std::string> all = prefix;
    all.insert(all.end(), args.begin(), args.end());
    return std::make_unique<Process>(prefix.empty() ? kBin + "/mirravel-desktop" : "/usr/bin/setpriv", all, env());
  };
  auto first = start({"--background"});
  ASSERT_TRUE(eventually([&] { return listening(*runtime + "/mirravel/menubar.sock"); }, 15s));
  auto second = start({"--background"});
  EXPECT_EQ(second->wait(20s), 0);
  EXPECT_TRUE(first->running());
  EXPECT_EQ(std::filesystem::directory_iterator(home), std::filesystem::directory_iterator());
  ::chmod(home.c_str(), 0755);
}

// Without a runtime folder the lock and socket live in the data folder;
// deleted under the running instance, both are made again there, so a
// later launch reaches it instead of becoming a second instance.
TEST_F(Companion, DeletedDataFolderIsMadeAgainAndKeepsOneInstance) {
  startHub();
  const std::string sock = support + "/menubar.sock";
  auto running = launch({"--background"});
  ASSERT_TRUE(logHas("menu bar app started"));
  ASSERT_TRUE(eventually([&] { return listening(sock); }, 10s)) << log();
  std::filesystem::remove_all(support);
  ASSERT_TRUE(eventually([&] { return listening(sock) && fileExists(support + "/menubar.lock"); }, 10s)) << log();
  EXPECT_TRUE(logHas("] lock: " + support + "/menubar.lock was gone or replaced; taken again\n")) << log();
  EXPECT_TRUE(logHas("] window: local socket " + sock + " made again\n")) << log();

  EXPECT_EQ(runToEnd({"--background"}), "");
  runToEnd({"mirravel://elsewhere"});
  EXPECT_TRUE(logHas("] link: not one of ours — ignored\n")) << log();
  EXPECT_EQ(count(log(), "menu bar app started"), 1u) << "a second instance started: " << log();
  EXPECT_TRUE(running->running());
}

// A lock file that cannot be opened (here a link, which is never followed):
// the first launch runs without a lock and says so; a later launch asks it
// over its socket before it would do the same.
TEST_F(Companion, ALockThatCannotBeTakenStillKeepsOneInstance) {
  startHub();
  std::filesystem::create_directories(support);
  std::filesystem::create_symlink("/dev/null/nowhere", support + "/menubar.lock");
  auto running = launch({"--background"});
  ASSERT_TRUE(logHas("menu bar app started"));
  ASSERT_TRUE(logHas("] lock: cannot take " + support + "/menubar.lock: Too many levels of symbolic links; holding "
                     "its name instead\n"))
      << log();
  ASSERT_TRUE(eventually([&] { return listening(support + "/menubar.sock"); }, 10s)) << log();

  EXPECT_EQ(runToEnd({"--background"}), "");
  EXPECT_EQ(runToEnd({"--login"}), "");
  runToEnd({"mirravel://elsewhere"});
  EXPECT_TRUE(logHas("] link: not one of ours — ignored\n")) << log();
  EXPECT_EQ(count(log(), "menu bar app started"), 1u) << "a second instance started: " << log();
  EXPECT_EQ(count(log(), "lock: cannot take"), 1u) << log();
  EXPECT_TRUE(running->running());
}

// Neither the lock file nor the socket can be made (as in a read-only home
// with no runtime folder): the lock's name alone keeps later launches out.
TEST_F(Companion, NoLockFileAndNoSocketStillKeepOneInstance) {
  startHub();
  std::filesystem::create_directories(support + "/menubar.sock");
  std::filesystem::create_symlink("/dev/null/nowhere", support + "/menubar.lock");
  auto running = launch({"--background"});
  ASSERT_TRUE(logHas("menu bar app started"));
  ASSERT_TRUE(logHas("holding its name instead\n")) << log();

  EXPECT_EQ(runToEnd({"--background"}), "");
  EXPECT_EQ(runToEnd({}), "");
  EXPECT_EQ(count(log(), "menu bar app started"), 1u) << "a second instance started: " << log();
  EXPECT_EQ(count(log(), "; another instance holds its name\n"), 2u) << log();
  EXPECT_TRUE(running->running());
}

// A home the earlier version filled under ~/Library is carried over at the
// first start, before the start-at-login choice is read.
TEST_F(Companion, AnEarlierHomeIsCarriedOverBeforeAnythingIsRead) {
  const std::string oldSupport = home + "/Library/Application Support/Mirravel";
  const std::string oldLogs = home + "/Library/Logs/Mirravel";
  std::filesystem::create_directories(oldSupport + "/WebKit/cache");
  std::filesystem::create_directories(oldLogs);
  writeText(oldSupport + "/menubar-login-off", "off\n");
  writeText(oldSupport + "/WebKit/cookies.sqlite", "cookies");
  writeText(oldSupport + "/WebKit/cache/blob", "cached");
  writeText(oldLogs + "/menubar.log", "2026-01-01T00:00:00Z [7] earlier line\n");
  auto p = launch({"--login"});
  EXPECT_EQ(p->wait(10s), 0);  // start at login is still off
  EXPECT_EQ(readText(support + "/menubar-login-off"), "off\n");
  EXPECT_EQ(readText(support + "/WebKit/cookies.sqlite"), "cookies");
  EXPECT_EQ(readText(home + "/.cache/mirravel/blob"), "cached");
  EXPECT_FALSE(fileExists(home + "/Library"));
  std::string lines = log();
  EXPECT_EQ(lines.rfind("2026-01-01T00:00:00Z [7] earlier line\n", 0), 0u) << lines;
  EXPECT_EQ(count(lines, "] folders: carried over 4 items from " + oldSupport + " and " + oldLogs + " to "), 1u)
      << lines;
  EXPECT_EQ(count(lines, "\n"), 2u) << lines;
  // Once: the next start has nothing to carry.
  EXPECT_EQ(launch({"--login"})->wait(10s), 0);
  EXPECT_EQ(count(log(), "folders:"), 1u) << log();
}

// During an upgrade the earlier version may still run from ~/Library: a new
// launch finds it by its lock, asks it over its socket, and carries nothing
// over until it has ended.
TEST_F(Companion, AnEarlierInstanceStillRunningIsAskedNotDuplicated) {
  const std::string oldSupport = home + "/Library/Application Support/Mirravel";
  std::filesystem::create_directories(oldSupport);
  writeText(oldSupport + "/pairing-opened", "2026-01-01T00:00:00Z");
  int lock = ::open((oldSupport + "/menubar.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  {
    mvtest::FakeHub earlier(oldSupport + "/menubar.sock", mvtest::FakeReply{"ok\n"});
    runToEnd({"--window"});
    EXPECT_EQ(earlier.requests(), std::vector<std::string>{"window\n"});
  }
  EXPECT_EQ(log().find("menu bar app started"), std::string::npos) << log();
  EXPECT_TRUE(logHas("] folders: an earlier version runs from " + oldSupport +
                     "; its folders are carried over at a later start\n"));
  EXPECT_TRUE(fileExists(oldSupport + "/pairing-opened"));
  ::close(lock);  // the earlier version quits

  startHub();
  auto running = launch({"--background"});
  ASSERT_TRUE(logHas("menu bar app started"));
  EXPECT_TRUE(logHas("] folders: carried over 1 item from "));
  EXPECT_EQ(readText(support + "/pairing-opened"), "2026-01-01T00:00:00Z");
  EXPECT_FALSE(fileExists(home + "/Library"));
}

}  // namespace
