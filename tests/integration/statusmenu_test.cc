// The status menu in process, through the status item's test double,
// against the development hub on a real socket and the development
// stand-in for systemctl.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "hub/service_systemd.h"
#include "statusitem/statusmenu.h"
#include "support/fake_status_item.h"
#include "support/processes.h"
#include "support/temp_dir.h"
#include "support/watchdog_timeline.h"
#include "hub/watchdog.h"
#include "hub/watchdoghelp.h"

namespace {

using mvtest::eventually;
using mvtest::FakeStatusItem;
using mvtest::fileExists;
using mvtest::Process;
using mvtest::readText;
using mvtest::TempDir;
using namespace std::chrono_literals;

const std::string kBin = MV_BIN_DIR;
const std::string kDevBin = std::string(MV_SOURCE_DIR) + "/tools/devbin";

struct RecordingWindow : mv::WindowControl {
  std::mutex mu;
  std::vector<bool> shown;
  void showWindow(bool evenUnlinked) override {
    std::lock_guard<std::mutex> lock(mu);
    shown.push_back(evenUnlinked);
  }
  std::vector<bool> calls() {
    std::lock_guard<std::mutex> lock(mu);
    return shown;
  }
};

struct RecordingOpener : mv::Opener {
  std::mutex mu;
  std::vector<std::string> opened;
  void open(const std::string& path) override {
    std::lock_guard<std::mutex> lock(mu);
    opened.push_back(path);
  }
  bool has(const std::string& path) {
    std::lock_guard<std::mutex> lock(mu);
    return std::find(opened.begin(), opened.end(), path) != opened.end();
  }
};

// Everything the menu's threads use; the menu's loops stop before the rest
// goes, so no world keeps refreshing once its test is over.
struct World {
  TempDir root;
  std::string state = root.file("state");
  mv::Folders folders = mv::resolveFolders(root.file("home"), state);
  std::unique_ptr<Process> hub;
  std::unique_ptr<mv::App> app;
  FakeStatusItem statusItem;
  RecordingWindow window;
  RecordingOpener opener;
  std::atomic<bool> hubDown{false};
  std::unique_ptr<mv::StatusMenu> menu;
  std::thread loop;
  std::mutex notesMu;
  std::vector<std::string> notes;  // "title: message", guarded by notesMu

  explicit World(const std::vector<const char*>& argv, bool unlinked = false) {
    ::setenv("MIRRAVEL_STATE", state.c_str(), 1);
    ::setenv("MIRRAVEL_DEVHUB", (kBin + "/mirravel-devhub").c_str(), 1);
    ::setenv("PATH", (kDevBin + ":/usr/bin:/bin").c_str(), 1);
    mv::makeFolders(folders.log);
    mv::makeFolders(folders.support);
    mv::makeFolders(state);
    std::vector<std::string> serve = {"serve", "--state", state, "--disconnected"};
    if (unlinked) serve.push_back("--unlinked");
    hub = std::make_unique<Process>(kBin + "/mirravel-devhub", serve, mvtest::EnvChanges{});
    EXPECT_TRUE(hub->waitForLine("devhub ready", 10s));
    std::vector<const char*> args = {"mirravel-desktop"};
    args.insert(args.end(), argv.begin(), argv.end());
    app = std::make_unique<mv::App>(folders, mv::ArgSet(static_cast<int>(args.size()), args.data()),
                                    std::make_unique<mv::SystemdUserService>(folders.home));
    mv::MenuActions actions;
    actions.showHubHelp = [this] { mv::showHubHelp(folders, app->log, opener, mv::kLinuxTexts, mv::systemdRestartHelp()); };
    actions.notify = [this](const std::string& title, const std::string& message) {
      std::lock_guard<std::mutex> lock(notesMu);
      notes.push_back(title + ": " + message);
    };
    menu = std::make_unique<mv::StatusMenu>(*app, mv::kLinuxTexts, statusItem, window, opener, hubDown, actions, 100ms);
    loop = std::thread([this] { statusItem.run([this] { menu->onReady(); }, [] {}); });
  }

  ~World() {
    menu->stop();
    statusItem.quit();
    if (loop.joinable()) loop.join();
  }

  void ctl(const std::vector<std::string>& words) { EXPECT_EQ(mvtest::devhubCtl(kBin, state, words), 0); }

  FakeStatusItem::Entry item(mv::ItemId id) { return statusItem.item(id); }
  std::string log() { return readText(app->log.path()); }
  std::vector<std::string> notified() {
    std::lock_guard<std::mutex> lock(notesMu);
    return notes;
  }
};

// The menu of a linked computer started without flags, over a hub that is
// not connected yet, once it is built.
class StatusMenuTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(eventually([&] { return s.menu().size() == 14; }, 10s)); }

  // Restarts the hub from the menu and waits until the stand-in has: the
  // hub then runs as the service (the stand-in's pid file), so the watchdog
  // counts it as loaded.
  void restartFromTheMenu() {
    ASSERT_TRUE(s.click(items.restart));
    ASSERT_TRUE(eventually([&] { return w->log().find("] restarting the hub (systemctl --user restart): <nil>") !=
                                        std::string::npos; },
                           10s))
        << w->log();
  }

  std::unique_ptr<World> w = std::make_unique<World>(std::vector<const char*>{});
  FakeStatusItem& s = w->statusItem;
  const mv::MenuItems& items = w->menu->items();
};

// Steps the watchdog through a hub that stays down until it gives up; the
// last step's word.
std::string stepUntilGivenUp(mv::Watchdog& dog) {
  std::string word;
  for (int i = 0; i < mvtest::kFailingChecksUntilGivenUp; ++i) word = dog.step();
  return word;
}

TEST_F(StatusMenuTest, BuiltTopToBottom) {
  // The menu as built, top to bottom.
  struct Row {
    const char* title;
    const char* tooltip;
  };
  const Row rows[] = {
      {.title = "", .tooltip = ""},  // the status line, checked below
      {.title = "", .tooltip = ""},
      {.title = "Approve new browser…", .tooltip = "A browser where you signed in waits for your approval"},
      {.title = "Confirm on this computer…", .tooltip = "This computer asked your other browsers for your account key"},
      {.title = "Connector request…",
       .tooltip = "An AI website wants to use this computer through your Mirravel connector"},
      {.title = "Open Mirravel", .tooltip = "Open the Mirravel window"},
      {.title = "Open in your browser", .tooltip = "Open Mirravel in your web browser instead"},
      {.title = "Restart the hub", .tooltip = "Stop and start the Mirravel hub"},
      {.title = "Show logs", .tooltip = "Open the folder with the hub's logs"},
      {.title = "Mirravel hub isn't running — help…", .tooltip = "What to do when the hub does not start again"},
      {.title = "", .tooltip = ""},
      {.title = "Start when I log in", .tooltip = "Show Mirravel in the system tray when you log in"},
      {.title = "", .tooltip = ""},
      {.title = "Close Mirravel Desktop",
       .tooltip = "Closes the window and this icon. The Mirravel service keeps running."},
  };
  auto menu = s.menu();
  for (size_t i = 1; i < menu.size(); ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(menu[i].title, rows[i].title);
    EXPECT_EQ(menu[i].tooltip, rows[i].tooltip);
    EXPECT_EQ(menu[i].id == 0, i == 1 || i == 10 || i == 12);
  }
  EXPECT_FALSE(w->item(items.status).enabled);
  EXPECT_FALSE(w->item(items.help).visible);
  EXPECT_TRUE(w->item(items.login).checkbox);
  EXPECT_TRUE(w->item(items.login).checked);
}

TEST_F(StatusMenuTest, ALinkedComputerStartedWithoutFlagsGetsTheWindow) {
  EXPECT_TRUE(eventually([&] { return w->window.calls() == std::vector<bool>{false}; }, 5s));
}

TEST_F(StatusMenuTest, TheFirstRefreshShowsItDisconnected) {
  ASSERT_TRUE(eventually([&] { return w->item(items.status).title == "Connecting to Mirravel…"; }, 10s));
  EXPECT_EQ(s.tooltip(), "Mirravel — Connecting to Mirravel…");
  EXPECT_EQ(s.iconName(), "mirravel-not-connected");
  EXPECT_TRUE(w->item(items.browser).visible);
}

// Icon and tooltip follow within a refresh.
TEST_F(StatusMenuTest, FollowsTheHubConnecting) {
  w->ctl({"connect", "Ann"});
  EXPECT_TRUE(eventually([&] { return s.tooltip() == "Mirravel — Connected as “Ann”"; }, 5s)) << s.tooltip();
  EXPECT_EQ(s.iconName(), "mirravel-connected");
  EXPECT_EQ(w->item(items.status).title, "Connected as “Ann”");
}

// Unlinked: the open item offers linking and the browser item goes.
TEST_F(StatusMenuTest, UnlinkedOffersLinkingAndHidesTheBrowserItem) {
  w->ctl({"unlink"});
  EXPECT_TRUE(eventually([&] { return w->item(items.open).title == "Link this computer to your account…"; }, 5s));
  EXPECT_FALSE(w->item(items.browser).visible);
  EXPECT_FALSE(s.click(items.browser));  // hidden items take no clicks
  w->ctl({"link"});
  w->ctl({"connect", "Ann"});
  EXPECT_TRUE(eventually([&] { return w->item(items.browser).visible; }, 5s));
  EXPECT_EQ(w->item(items.open).title, "Open Mirravel");
}

// Off writes the marker and unticks, on removes it.
TEST_F(StatusMenuTest, StartWhenILogInWritesAndRemovesTheMarker) {
  std::string marker = w->folders.support + "/menubar-login-off";
  ASSERT_TRUE(s.click(items.login));
  EXPECT_TRUE(eventually([&] { return !w->item(items.login).checked; }, 5s));
  EXPECT_EQ(readText(marker), "off\n");
  ASSERT_TRUE(s.click(items.login));
  EXPECT_TRUE(eventually([&] { return w->item(items.login).checked; }, 5s));
  EXPECT_FALSE(fileExists(marker));
  EXPECT_NE(w->log().find("] start when I log in: false\n"), std::string::npos);
  EXPECT_NE(w->log().find("] start when I log in: true\n"), std::string::npos);
}

TEST_F(StatusMenuTest, ShowLogsOpensTheLogFolder) {
  ASSERT_TRUE(s.click(items.logs));
  EXPECT_TRUE(eventually([&] { return w->opener.has(w->folders.log); }, 5s));
}

TEST_F(StatusMenuTest, OpenMirravelShowsTheWindow) {
  ASSERT_TRUE(s.click(items.open));
  EXPECT_TRUE(eventually([&] { return w->window.calls() == std::vector<bool>{false, false}; }, 5s));
}

TEST_F(StatusMenuTest, RestartTheHubRestartsTheService) {
  ASSERT_TRUE(s.click(items.restart));
  EXPECT_TRUE(eventually(
      [&] {
        return readText(w->state + "/systemctl.calls").find("--user restart com.mirravel.hub.service\n") !=
               std::string::npos;
      },
      10s));
  EXPECT_TRUE(eventually([&] { return w->log().find("] restarting the hub (systemctl --user restart): <nil>") !=
                                      std::string::npos; },
                         10s))
      << w->log();
  w->ctl({"stop"});  // the hub the stand-in started
}

// The hub stops answering: the watchdog, checking the real hub, gives up
// after its timeline, and the help item shows within a refresh.
TEST_F(StatusMenuTest, TheWatchdogGivingUpShowsTheHelpItem) {
  restartFromTheMenu();
  ASSERT_TRUE(eventually([&] { return fileExists(w->state + "/control.sock"); }, 10s));
  w->ctl({"fault", "app.info", "garbage"});
  int restarts = 0, giveUps = 0;
  mv::Watchdog dog;
  dog.probe = [&] { return mv::probeHub(w->app->channel, w->app->hub, w->app->service); };
  dog.restart = [&] { ++restarts; };
  dog.giveUp = [&] { ++giveUps; };
  dog.hubDown = &w->hubDown;
  std::string word = stepUntilGivenUp(dog);
  EXPECT_EQ(word, "notified");
  EXPECT_EQ(restarts, 5);
  EXPECT_EQ(giveUps, 1);
  EXPECT_TRUE(eventually([&] { return w->item(items.help).visible; }, 5s));
  ASSERT_TRUE(s.click(items.help));
  std::string page = w->folders.support + "/hub-not-running.html";
  EXPECT_TRUE(eventually([&] { return w->opener.has(page); }, 5s));
  EXPECT_EQ(readText(page), mv::hubHelpPage(mv::kLinuxTexts, mv::systemdRestartHelp(), mv::hubLogHelp(w->folders)));
  w->ctl({"fault-clear"});
  EXPECT_EQ(dog.step(), "healthy");
  EXPECT_TRUE(eventually([&] { return !w->item(items.help).visible; }, 5s));
  w->ctl({"stop"});  // the hub the stand-in started
}

// Close: one log line, the loop stops; the hub keeps running.
TEST_F(StatusMenuTest, ClosingStopsTheLoopAndLeavesTheHubRunning) {
  ASSERT_TRUE(s.click(items.close));
  w->loop.join();
  EXPECT_EQ(s.quitRequests(), 1);
  EXPECT_NE(w->log().find("] quit from the menu (the hub keeps running)\n"), std::string::npos);
  EXPECT_TRUE(mv::HubChannel(w->state + "/control.sock").hubAnswers());
  w->ctl({"stop"});
}

// A refresh that finds what the menu already shows leaves the status item
// alone: every call would wake the main loop for nothing.
TEST(StatusMenu, RefreshTouchesTheItemOnlyForChanges) {
  auto* w = new World({"--background"});  // lives on: see World
  FakeStatusItem& s = w->statusItem;
  const mv::MenuItems& items = w->menu->items();
  ASSERT_TRUE(eventually([&] { return w->item(items.status).title == "Connecting to Mirravel…"; }, 10s));
  std::this_thread::sleep_for(300ms);  // the pass that found the text has ended
  int before = s.changes();
  std::this_thread::sleep_for(600ms);  // several passes at 100 ms
  EXPECT_EQ(s.changes(), before);

  // The watchdog's flag: one change each way, then quiet again.
  w->hubDown = true;
  EXPECT_TRUE(eventually([&] { return w->item(items.help).visible; }, 5s));
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(s.changes(), before + 1);
  w->hubDown = false;
  EXPECT_TRUE(eventually([&] { return !w->item(items.help).visible; }, 5s));
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(s.changes(), before + 2);

  w->statusItem.quit();
  w->loop.join();
  w->ctl({"stop"});
}

// A desktop that shows no status items (GNOME without its extension): the
// menu keeps serving and the person is told once how to see the item.
TEST(StatusMenu, AnItemNoDesktopShowsIsToldOnce) {
  auto* w = new World({"--background"});  // lives on: see World
  const mv::MenuItems& items = w->menu->items();
  ASSERT_TRUE(eventually([&] { return w->item(items.status).title == "Connecting to Mirravel…"; }, 10s));
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(w->notified().empty());

  w->statusItem.setUnseenAdvice("Install the extension.");
  ASSERT_TRUE(eventually([&] { return !w->notified().empty(); }, 5s));
  std::this_thread::sleep_for(600ms);  // several passes at 100 ms
  EXPECT_EQ(w->notified(), std::vector<std::string>{"Mirravel is running: Install the extension."});
  ASSERT_TRUE(w->statusItem.click(items.open));
  EXPECT_TRUE(eventually([&] { return !w->window.calls().empty(); }, 5s));

  w->statusItem.quit();
  w->loop.join();
  w->ctl({"stop"});
}

TEST(StatusMenu, BackgroundOrUnlinkedStartsWithoutWindow) {
  struct Case {
    std::vector<const char*> args;
    bool unlink;
    std::vector<bool> expected;
  };
  const Case cases[] = {
      {.args = {"--background"}, .unlink = false, .expected = {}},
      {.args = {"--login"}, .unlink = false, .expected = {}},
      {.args = {"--window"}, .unlink = false, .expected = {true}},
      {.args = {}, .unlink = true, .expected = {}},
      {.args = {"--window"}, .unlink = true, .expected = {true}},
  };
  // A failed ASSERT ends its row, not the rows after it.
  auto check = [&](const Case& c) {
    auto w = std::make_unique<World>(c.args, c.unlink);
    const mv::MenuItems& items = w->menu->items();
    ASSERT_TRUE(eventually([&] { return w->statusItem.menu().size() == 14; }, 10s));
    EXPECT_TRUE(eventually([&] { return w->item(items.status).title != "Starting…"; }, 10s));
    // onReady decides on the window before it builds the menu and starts
    // the refresh, so a call, if any, was under way before the first
    // refresh ended (a run of systemctl); the wait only lets it arrive.
    EXPECT_TRUE(eventually([&] { return w->window.calls().size() >= c.expected.size(); }, 10s));
    EXPECT_EQ(w->window.calls(), c.expected);
    if (c.unlink) {
      EXPECT_EQ(w->item(items.open).title, "Link this computer to your account…");
    }
    w->statusItem.quit();
    w->loop.join();
    w->ctl({"stop"});
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "no flags" : c.args[0]);
    check(c);
  }
}

}  // namespace
