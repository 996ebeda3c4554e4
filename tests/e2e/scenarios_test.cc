// The installed companion in a real desktop session, checked only from
// outside, as its user would see it: the panel's menu, windows found by
// title, the notification server's history, the hub's journal and what the
// console page reports, the log, and pictures of the screen. Runs inside
// the session of tests/e2e/desktop.sh, in the order written; each scenario
// leaves the session as it found it (the companion running, the hub
// linked and connected).
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include "desktop_tools.h"
#include "panel_picture.h"
#include "support/processes.h"
#include "support/temp_dir.h"

namespace e2e {
namespace {

// A scenario that fails leaves a picture of the screen as it ended.
class FailurePictures : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo& test) override {
    if (test.result()->Failed()) picture(std::string("failed-") + test.test_suite_name() + "-" + test.name());
  }
};
const bool kFailurePictures = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new FailurePictures);
  return true;
}();

constexpr char kConnected[] = "Connected as “Dev User”";
constexpr char kUnit[] = "com.mirravel.hub.service";
constexpr char kConsoleTitle[] = "^Mirravel console";

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::string unitProperty(const std::string& name) {
  Ran r = run({"systemctl", "--user", "show", "-p", name, "--value", kUnit});
  return r.out.substr(0, r.out.find('\n'));
}

bool consoleVisible() { return !windowsTitled(kConsoleTitle).empty(); }

// A menu entry's state; a missing entry is a failure, never a crash.
bool entryVisible(const std::string& label) {
  auto entry = trayEntry(label);
  return entry.has_value() && entry->visible;
}
int entryToggle(const std::string& label) {
  auto entry = trayEntry(label);
  return entry ? entry->toggleState : -2;
}

// The command-line tool's stand-in (tools/e2e/mirravel-cli) writes one
// line per run: where it was started from and its arguments, then a tab
// and the file a pairing run must write (empty for a plain run).
constexpr char kCliPath[] = "/usr/local/mirravel/bin/mirravel";
std::string cliCalls() { return mvtest::readText(home() + "/mirravel-cli.calls"); }

// The journal lines of the hub's requests for this operation.
std::size_t hubRequests(const std::string& op) {
  return count(mvtest::readText(hubState() + "/journal.jsonl"), "\"op\":\"" + op + "\"");
}

void logOut() {
  // Ending a session ends its programs.
  run({"pkill", "-TERM", "-u", std::to_string(::getuid()), "-f", "^([^ ]*/)?mirravel-desktop( |$)"});
  ASSERT_TRUE(waitUntil([] { return companions() == 0; }, 15s)) << "the companion did not end at log out";
}

void logIn() { ASSERT_EQ(run({MV_E2E_DIR "/login.sh"}).status, 0); }

void expectRunningAndConnected() {
  EXPECT_TRUE(waitUntil([] { return companions() == 1; }, 30s)) << companions() << " companions";
  EXPECT_TRUE(statusLineBecomes(kConnected, 40s)) << statusLine();
}

TEST(Login, StartsTheCompanionOnceAndASecondLaunchFindsIt) {
  expectRunningAndConnected();
  EXPECT_EQ(registeredItems(), 1);
  picture("panel-status-item");
  // The tray holds the one icon at the right end of the 32-pixel bar
  // (tools/e2e/xfce4-panel.xml).
  std::optional<mvtest::Picture> shown = loadPicture(artifacts() + "/panel-status-item.png");
  ASSERT_TRUE(shown) << "no picture of the panel";
  expectIconReads("panel-status-item", *shown, {shown->width - 40, 0, 40, 32}, {0, 0, shown->width, 32});

  // A second start at login ends at once; the first one stays alone.
  EXPECT_EQ(run({"mirravel-desktop", "--login"}, 20s).status, 0);
  EXPECT_EQ(companions(), 1);
  EXPECT_EQ(count(companionLog(), "menu bar app started"), 1u) << companionLog();
}

TEST(StatusMenu, FollowsTheHubAndRestartsItFromThePanel) {
  struct Case {
    std::vector<std::string> ctl;
    std::string line;
    std::string openItem;  // the title of the console item
    bool chooseBrowser;    // choose "Open in your browser" in the panel
  };
  const Case cases[] = {
      {{"connect", "Ann"}, "Connected as “Ann”", "Open Mirravel", true},
      {{"connect", ""}, "Connected", "Open Mirravel", false},
      {{"disconnect"}, "Connecting to Mirravel…", "Open Mirravel", true},
      {{"unlink"}, "Not linked to an account yet", "Link this computer to your account…", false},
      {{"link"}, "Connecting to Mirravel…", "Open Mirravel", false},
      {{"connect", "Dev User"}, kConnected, "Open Mirravel", false},
  };
  // Plain runs of the tool only: the first-run pairing watcher may run it
  // for pairing while the Mac is unlinked, which is not this item's doing.
  auto browserRuns = [] {
    std::vector<std::string> runs;
    std::istringstream in(cliCalls());
    for (std::string line; std::getline(in, line);) {
      if (line.size() && line.back() == '\t') runs.push_back(line.substr(0, line.size() - 1));
    }
    return runs;
  };
  std::vector<std::string> chosen = browserRuns();
  for (const Case& c : cases) {
    ASSERT_TRUE(hubCtl(c.ctl)) << c.ctl[0];
    EXPECT_TRUE(statusLineBecomes(c.line)) << c.ctl[0] << ": " << statusLine();
    EXPECT_TRUE(trayEntry(c.openItem).has_value()) << c.ctl[0];
    auto browser = trayEntry("Open in your browser");
    ASSERT_TRUE(browser.has_value());
    EXPECT_EQ(browser->visible, c.openItem == "Open Mirravel") << c.ctl[0];
    if (!c.chooseBrowser) continue;

    // The item runs the tool once, from its fixed place, with "open" alone.
    std::vector<std::string> before = browserRuns();
    ASSERT_TRUE(chooseInTray("Open in your browser")) << c.ctl[0];
    EXPECT_TRUE(waitUntil([&] { return browserRuns().size() > before.size(); }, 10s)) << c.ctl[0] << ": " << cliCalls();
    std::vector<std::string> expected = before;
    expected.push_back(std::string(kCliPath) + " open");
    EXPECT_EQ(browserRuns(), expected) << c.ctl[0];
    EXPECT_FALSE(consoleVisible()) << "the browser item opened the window";
    chosen.push_back(expected.back());
  }
  // Once per choice: the cases after the last one took several refreshes,
  // time enough for a second run of the same click to show.
  EXPECT_EQ(browserRuns(), chosen) << cliCalls();

  // Stopped by the user, then killed: each time "Restart the hub", chosen in
  // the panel, brings a new run of the hub.
  struct Outage {
    std::vector<std::string> systemctl;
    std::string line;
  };
  const Outage outages[] = {
      {{"stop", kUnit}, "The hub is stopped (Restart the hub to start it)"},
      {{"kill", "--signal=SIGKILL", kUnit}, "The hub is starting…"},
  };
  bool first = true;
  for (const Outage& o : outages) {
    const std::string before = unitProperty("InvocationID");
    std::vector<std::string> command{"systemctl", "--user"};
    command.insert(command.end(), o.systemctl.begin(), o.systemctl.end());
    ASSERT_EQ(run(command).status, 0) << o.systemctl[0];
    EXPECT_TRUE(statusLineBecomes(o.line)) << o.systemctl[0] << ": " << statusLine();
    ASSERT_TRUE(chooseInTray("Restart the hub", first ? "panel-menu-open" : ""));
    first = false;
    EXPECT_TRUE(statusLineBecomes(kConnected, 40s)) << o.systemctl[0] << ": " << statusLine();
    EXPECT_EQ(unitProperty("ActiveState"), "active");
    EXPECT_NE(unitProperty("InvocationID"), before) << "the hub was not started again";
  }
}

TEST(Approvals, AnsweredByClickingTheRealDialogs) {
  // A new browser, approved.
  ASSERT_TRUE(hubCtl({"browser-add", "r1", "Firefox on Linux", "4821", "fp1"}));
  auto dialog = waitForWindow("^Mirravel — approve a new browser\\?$", 30s);
  ASSERT_TRUE(dialog.has_value());
  std::this_thread::sleep_for(500ms);
  picture("dialog-and-notification");
  picture("dialog", *dialog);
  ASSERT_TRUE(clickButton("Mirravel — approve a new browser?", "Approve"));
  EXPECT_TRUE(waitUntil(
      [] {
        json decisions = hubStatus()["browserDecisions"];
        return decisions.is_array() && decisions.size() == 1 && decisions[0]["reqId"] == "r1" &&
               decisions[0]["approve"] == true;
      },
      15s))
      << hubStatus()["browserDecisions"];

  // Two connector requests: one denied, one allowed just this once.
  struct Case {
    std::string askId;
    std::string client;
    bool allow;
    std::string decision;
  };
  const Case cases[] = {{"k1", "Claude", false, "deny"}, {"k2", "Cursor", true, "once"}};
  for (const Case& c : cases) {
    ASSERT_TRUE(hubCtl({"connector-add", json{{"askId", c.askId},
                                              {"client", c.client},
                                              {"tool", "run_command"},
                                              {"summary", "ls ~"}}
                                             .dump()}));
    auto ask = waitForWindow("^Mirravel — allow this\\?$", 30s);
    ASSERT_TRUE(ask.has_value()) << c.askId;
    ASSERT_TRUE(clickButton("Mirravel — allow this?", c.allow ? "Allow" : "Deny"));
    if (c.allow) {
      ASSERT_TRUE(waitForWindow("^Mirravel — always allow\\?$", 15s).has_value());
      ASSERT_TRUE(clickButton("Mirravel — always allow?", "Just this once"));
    }
    EXPECT_TRUE(waitUntil(
        [&] {
          const json decisions = hubStatus()["connectorDecisions"];
          for (const json& d : decisions) {
            if (d["askId"] == c.askId) return d["decision"] == c.decision;
          }
          return false;
        },
        15s))
        << c.askId << ": " << hubStatus()["connectorDecisions"];
  }
  EXPECT_TRUE(windowsTitled("^Mirravel — ").empty()) << "a dialog stayed on screen";

  json shown = notificationsShown();
  auto shownWith = [&](const std::string& summary, const std::string& bodyPart) {
    int n = 0;
    for (const json& s : shown) {
      if (s["summary"] == summary && s["body"].get<std::string>().find(bodyPart) != std::string::npos) ++n;
    }
    return n;
  };
  EXPECT_EQ(shownWith("Mirravel — approve a new browser?", "Firefox on Linux"), 1) << shown;
  for (const Case& c : cases) {
    EXPECT_EQ(shownWith("Mirravel — allow this?", c.client + " wants to run this command on this computer."), 1) << shown;
  }
}

TEST(SignIn, CodeCopiedToTheClipboardReachesTheHub) {
  const std::size_t polls = hubRequests("signin.watch");
  ASSERT_TRUE(hubCtl({"signin-add", "cli-1", "^[A-Z]{4}-[0-9]{4}$"}));
  // The companion's next poll after the request came is the one that sees it.
  ASSERT_TRUE(waitUntil([&] { return hubRequests("signin.watch") > polls; }, 20s)) << "the companion did not poll";
  ASSERT_TRUE(copyToClipboard("ABCD-1234"));
  EXPECT_TRUE(waitUntil(
      [] {
        json codes = hubStatus()["signin"]["codes"];
        return codes.is_array() && !codes.empty() && codes.back()["code"] == "ABCD-1234" &&
               codes.back()["taken"] == true;
      },
      20s))
      << hubStatus()["signin"];
}

TEST(Console, OpenedFromThePanelHiddenByQuitAndReopenedByASecondLaunch) {
  ASSERT_TRUE(chooseInTray("Open Mirravel"));
  auto window = waitForWindow(kConsoleTitle, 30s);
  ASSERT_TRUE(window.has_value());
  EXPECT_TRUE(pageShows([](const json& seen) { return seen["bridge"] == true; }))
      << "the page did not see the desktop bridge";
  std::this_thread::sleep_for(1s);
  picture("console-window");

  // "Quit Mirravel" only hides the window; the companion stays.
  // Typed on the X server, as a person types, to the focused window.
  run({"xdotool", "windowactivate", "--sync", *window});
  run({"xdotool", "key", "ctrl+q"});
  EXPECT_TRUE(waitUntil([] { return !consoleVisible(); }, 10s)) << "Ctrl+Q did not hide the window";
  EXPECT_EQ(companions(), 1);
  EXPECT_EQ(statusLine(), kConnected);

  // Starting it again, as from the application menu, shows the same window.
  EXPECT_EQ(run({"mirravel-desktop"}, 20s).status, 0);
  EXPECT_TRUE(waitUntil(consoleVisible, 15s)) << "a second launch did not show the window";
  EXPECT_EQ(companions(), 1);
}

TEST(DeepLink, XdgOpenShowsThePlaceInTheWindow) {
  Ran handler = run({"xdg-mime", "query", "default", "x-scheme-handler/mirravel"});
  EXPECT_EQ(handler.out, "com.mirravel.Desktop.desktop\n");
  ASSERT_EQ(run({"xdg-open", "mirravel://open?to=devices"}, 20s).status, 0);
  EXPECT_TRUE(pageShows([](const json& seen) { return seen["hash"] == "#devices" && seen["path"] == "/"; }))
      << (pageReports().empty() ? json() : pageReports().back());
  EXPECT_TRUE(consoleVisible());
  EXPECT_EQ(companions(), 1);
  EXPECT_NE(companionLog().find("link: opening /#devices"), std::string::npos) << companionLog();
}

TEST(VoiceKey, HoldToTalkTypedOnTheXServerReachesThePage) {
  ASSERT_TRUE(hubCtl({"voice", R"({"code":"Space","ctrl":true})"}));
  ASSERT_TRUE(pageShows([](const json& seen) { return seen["config"].dump().find("Space") != std::string::npos; }))
      << "the page did not get the new voice settings";
  const int before = pageReports().back()["keyCalls"];

  run({"xdotool", "keydown", "ctrl+space"});
  std::this_thread::sleep_for(400ms);
  run({"xdotool", "keyup", "ctrl+space"});
  EXPECT_TRUE(pageShows([&](const json& seen) { return seen["keyCalls"] == before + 2 && seen["lastKey"] == "up"; }))
      << pageReports().back();
  bool sawDown = false;
  for (const json& seen : pageReports()) sawDown |= seen["keyCalls"] == before + 1 && seen["lastKey"] == "down";
  EXPECT_TRUE(sawDown);
  ASSERT_TRUE(hubCtl({"voice", "null"}));
}

// Holds Ctrl+Space on the X server for a while; what the page heard.
json holdToTalk(std::chrono::milliseconds span) {
  size_t before = recordingsHeard().size();
  run({"xdotool", "keydown", "ctrl+space"});
  std::this_thread::sleep_for(span);
  run({"xdotool", "keyup", "ctrl+space"});
  if (!waitUntil([&] { return recordingsHeard().size() > before; }, 15s)) return json();
  return recordingsHeard().back();
}

TEST(VoiceKey, HoldToTalkRecordsSpeechWithTheConsoleHiddenBehindAnotherWindow) {
  ASSERT_NE(std::getenv("MV_E2E_SPEECH"), nullptr) << "the session has no virtual microphone";
  ASSERT_TRUE(hubCtl({"voice", R"({"code":"Space","ctrl":true})"}));
  ASSERT_TRUE(pageShows([](const json& seen) { return seen["config"].dump().find("Space") != std::string::npos; }))
      << "the page did not get the new voice settings";
  // The console, put away as a person does, and another window in front.
  if (!consoleVisible()) {
    EXPECT_EQ(run({"mirravel-desktop"}, 20s).status, 0);
  }
  auto console = waitForWindow(kConsoleTitle, 30s);
  ASSERT_TRUE(console.has_value());
  run({"xdotool", "windowactivate", "--sync", *console});
  run({"xdotool", "key", "ctrl+q"});
  ASSERT_TRUE(waitUntil([] { return !consoleVisible(); }, 10s)) << "Ctrl+Q did not hide the window";
  mvtest::Process other("/usr/bin/zenity", {"--info", "--title", "Another window", "--text", "In front"}, {});
  auto front = waitForWindow("^Another window$", 20s);
  ASSERT_TRUE(front.has_value());
  run({"xdotool", "windowactivate", "--sync", *front});

  {
    auto player = speak();
    for (int i = 1; i <= 3; ++i) {
      SCOPED_TRACE("hidden, hold " + std::to_string(i));
      expectSpeechFor2s(holdToTalk(2s));
      std::this_thread::sleep_for(500ms);
    }
  }
  json quiet = holdToTalk(2s);
  ASSERT_TRUE(quiet.is_object()) << recordingsHeard();
  EXPECT_TRUE(quiet["error"].is_null()) << quiet;
  EXPECT_LT(quiet["level"].get<double>(), 0.001) << quiet;
  EXPECT_FALSE(consoleVisible());
  picture("voice-hidden");

  // And with the window shown again.
  EXPECT_EQ(run({"mirravel-desktop"}, 20s).status, 0);
  ASSERT_TRUE(waitUntil(consoleVisible, 15s));
  {
    auto player = speak();
    SCOPED_TRACE("shown");
    expectSpeechFor2s(holdToTalk(2s));
  }
  other.signal(SIGTERM);
  ASSERT_TRUE(hubCtl({"voice", "null"}));
}

TEST(LoginItem, StartWhenILogInOffMeansNoCompanionAtTheNextLogin) {
  auto item = trayEntry("Start when I log in");
  ASSERT_TRUE(item.has_value());
  ASSERT_EQ(item->toggleState, 1);
  ASSERT_TRUE(chooseInTray("Start when I log in"));
  EXPECT_TRUE(waitUntil([] { return entryToggle("Start when I log in") == 0; }, 10s));

  logOut();
  // The login's own run of the companion must have ended by itself: its
  // process id is in the login log (see login.sh).
  const std::string loginLog = artifacts() + "/logs/login.log";
  const std::size_t logins = count(mvtest::readText(loginLog), "login: pid ");
  logIn();
  std::string pid;
  ASSERT_TRUE(waitUntil(
      [&] {
        std::string text = mvtest::readText(loginLog);
        if (count(text, "login: pid ") <= logins) return false;
        std::size_t at = text.rfind("login: pid ") + 11;
        pid = text.substr(at, text.find('\n', at) - at);
        return true;
      },
      10s))
      << "the login did not start the companion's entry";
  EXPECT_TRUE(waitUntil([&] { return !mvtest::fileExists("/proc/" + pid); }, 15s))
      << "the companion started at login did not end although start at login is off";
  EXPECT_EQ(companions(), 0) << "the companion started at login although it was switched off";
  EXPECT_EQ(registeredItems(), 0);

  // Started by hand and switched on again: back at the next login.
  ASSERT_EQ(run({"sh", "-c", "mirravel-desktop --background >/dev/null 2>&1 &"}).status, 0);
  ASSERT_TRUE(statusLineBecomes(kConnected, 40s));
  ASSERT_TRUE(chooseInTray("Start when I log in"));
  EXPECT_TRUE(waitUntil([] { return entryToggle("Start when I log in") == 1; }, 10s));
  logOut();
  logIn();
  expectRunningAndConnected();
}

// The hub stops for good: it is killed and fails at every start after
// that. The watchdog restarts it five times over about 22 minutes, then
// says so once. Runs in a session of its own (see e2e.sh), beside the others.
TEST(Watchdog, HubThatStaysDownEndsInOneDialog) {
  expectRunningAndConnected();
  const std::string dropIn = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/systemd/user/" + kUnit + ".d";
  ASSERT_EQ(run({"mkdir", "-p", dropIn}).status, 0);
  mvtest::writeText(dropIn + "/broken.conf", "[Service]\nExecStartPre=/bin/false\n");
  ASSERT_EQ(run({"systemctl", "--user", "daemon-reload"}).status, 0);
  ASSERT_EQ(run({"systemctl", "--user", "kill", "--signal=SIGKILL", kUnit}).status, 0);
  EXPECT_TRUE(statusLineBecomes("The hub is starting…"));

  const char* title = "^Mirravel hub isn't running$";
  auto dialog = waitForWindow(title, 30min);
  ASSERT_TRUE(dialog.has_value()) << companionLog();
  std::this_thread::sleep_for(500ms);
  picture("hub-down-dialog");
  EXPECT_TRUE(waitUntil([] { return entryVisible("Mirravel hub isn't running — help…"); }, 10s));

  // The timeline, one line per failing check.
  std::vector<std::string> words;
  const std::regex line(R"(hub watchdog: ([a-z ]+) \(failing checks (\d+), restarts (\d+)\))");
  std::string log = companionLog();
  for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it) {
    words.push_back((*it)[1].str() + " " + (*it)[2].str() + "," + (*it)[3].str());
  }
  std::vector<std::string> expected;
  int tries = 0;
  for (int check = 1; check <= 22; ++check) {
    bool restart = check == 2 || (check > 2 && check < 22 && (check - 2) % 4 == 0);
    if (restart) ++tries;
    expected.push_back((check == 22 ? "notified" : restart ? "restarted" : "waiting") + std::string(" ") +
                       std::to_string(check) + "," + std::to_string(tries));
  }
  EXPECT_EQ(words, expected);

  ASSERT_TRUE(clickButton("Mirravel hub isn't running", "Close"));
  EXPECT_TRUE(waitUntil([&] { return windowsTitled(title).empty(); }, 10s));
  // The next checks only count: no second dialog. A dialog that check 23
  // asked for would have had a whole interval to show by check 24.
  EXPECT_TRUE(waitUntil([] { return companionLog().find("hub watchdog: gave up (failing checks 24, restarts 5)") !=
                                    std::string::npos; },
                        150s))
      << companionLog();
  EXPECT_NE(companionLog().find("hub watchdog: gave up (failing checks 23, restarts 5)"), std::string::npos);
  EXPECT_TRUE(windowsTitled(title).empty());
}

}  // namespace
}  // namespace e2e
