// The installed companion in a KDE Plasma 6.3 session on Debian 13 (see
// tests/e2e/kde/): Plasma's own system tray and notifications, zenity
// dialogs, KDE's desktop portal and kglobalaccel. Checked from outside
// through KWin and the accessibility bus (kde_tools.h); keys and clicks
// come through KWin's fake input. Runs only in that session, in the order
// written: the voice scenarios follow one companion's component in
// kglobalaccel from its first bind.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <map>
#include <sstream>
#include <thread>

#include <unistd.h>

#include "desktop_tools.h"
#include "panel_picture.h"
#include "kde_tools.h"
#include "support/temp_dir.h"

namespace e2e {
namespace {

constexpr char kConnected[] = "Connected as “Dev User”";
constexpr char kConsoleTitle[] = "^Mirravel console";
constexpr char kHoldKey[] = R"({"code":"Space","ctrl":true})";
// KWin's stacking layer of the desktop's own background.
constexpr int kKWinDesktopLayer = 0;
// Ctrl+Space as kglobalaccel keeps a key: Qt's modifier bits and key code.
constexpr char kCtrlSpace[] = "67108896";

json voiceReport() { return hubStatus()["voice"]["lastReport"]; }

std::string lastKey() {
  std::vector<json> reports = pageReports();
  return reports.empty() || !reports.back()["lastKey"].is_string() ? "" : reports.back()["lastKey"].get<std::string>();
}

// The console's windows KWin lists for a person: on the task bar and in
// the window switcher.
int consolesListed() {
  int n = 0;
  for (const kde::Window& w : kde::windowsTitled(kConsoleTitle)) n += w.inTaskbar ? 1 : 0;
  return n;
}

// What KDE's portal opened for the person after a bind: a System Settings
// window at the shortcut's page or, where KIO cannot open that address, its
// error window.
int settingsWindows() {
  int n = 0;
  for (const kde::Window& w : kde::windows()) {
    n += (w.wmClass.find("systemsettings") != std::string::npos || w.wmClass.find("kioclient") != std::string::npos ||
          w.title.find("KIO Client") != std::string::npos || w.title.find("System Settings") != std::string::npos)
             ? 1
             : 0;
  }
  return n;
}
// Each time the portal had System Settings started for the person (the
// user manager starts it as a unit of its own).
int settingsOpenings() {
  Ran r = run({"journalctl", "--user", "--no-pager", "-o", "cat"});
  int n = 0;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) n += line.rfind("Started app-systemsettings@", 0) == 0 ? 1 : 0;
  return n;
}

// kglobalaccel's own calls, as System Settings makes them.
json kglobalaccel(const std::vector<std::string>& args) {
  std::vector<std::string> command{"busctl", "--user", "--json=short", "--", "call", "org.kde.kglobalaccel",
                                   "/kglobalaccel", "org.kde.KGlobalAccel"};
  command.insert(command.end(), args.begin(), args.end());
  Ran r = run(command, 10s);
  if (r.status != 0) return json();
  json answer = json::parse(r.out, nullptr, false);
  return answer.is_object() ? answer["data"] : json();
}

// The companion's shortcut as kglobalaccel files it: [component, action].
std::optional<std::pair<std::string, std::string>> companionShortcut() {
  const json components = kglobalaccel({"allComponents"});
  if (!components.is_array() || components.empty() || !components[0].is_array()) return std::nullopt;
  for (const json& path : components[0]) {
    const std::string p = path.get<std::string>();
    if (p.find("mirravel") == std::string::npos) continue;
    auto ask = [&](std::vector<std::string> args) {
      std::vector<std::string> command{"busctl", "--user", "--json=short", "--"};
      command.insert(command.end(), args.begin(), args.end());
      const json answer = json::parse(run(command, 10s).out, nullptr, false);
      return answer.is_object() ? answer["data"] : json();
    };
    const json name = ask({"get-property", "org.kde.kglobalaccel", p, "org.kde.kglobalaccel.Component", "uniqueName"});
    const json actions = ask({"call", "org.kde.kglobalaccel", p, "org.kde.kglobalaccel.Component", "shortcutNames"});
    if (!name.is_string() || !actions.is_array() || actions.empty() || !actions[0].is_array() || actions[0].empty()) {
      return std::nullopt;
    }
    return std::make_pair(name.get<std::string>(), actions[0][0].get<std::string>());
  }
  return std::nullopt;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

// When the fake input last pressed Space (kwininput.cc prints it), in
// wall-clock milliseconds.
double lastSpaceDown() {
  const std::string log = mvtest::readText(std::string(std::getenv("MV_E2E_LOGS")) + "/input.log");
  const std::size_t at = log.rfind("down space ");
  return at == std::string::npos ? -1 : std::atof(log.c_str() + at + 11);
}

// The portal's Activated signals as the session bus carries them, each
// with the bus's wall-clock time in milliseconds.
class ActivatedWatch {
 public:
  ActivatedWatch()
      : monitor_("/usr/bin/stdbuf",
                 {"-oL", "busctl", "--user", "monitor", "--json=short", "--match",
                  "type='signal',interface='org.freedesktop.portal.GlobalShortcuts',member='Activated'"},
                 {}) {
    std::this_thread::sleep_for(300ms);
  }
  // All it saw; it watches no more.
  std::vector<double> stop() {
    monitor_.signal(SIGTERM);
    monitor_.wait(5s);
    std::vector<double> out;
    const std::string seen = monitor_.output();
    mvtest::writeText(std::string(std::getenv("MV_E2E_LOGS")) + "/activated.jsonl", seen);
    std::istringstream lines(seen);
    for (std::string line; std::getline(lines, line);) {
      const json m = json::parse(line, nullptr, false);
      // The time the monitor got its copy: KDE's portal stamps the signal 0.
      if (m.is_object() && m["member"] == "Activated" && m["timestamp-realtime"].is_number()) {
        out.push_back(m["timestamp-realtime"].get<double>() / 1000.0);
      }
    }
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  mvtest::Process monitor_;
};

// CPU time of the companion and the processes it started (the web
// engine's), in clock ticks.
long companionTicks() {
  Ran r = run({"pgrep", "-u", std::to_string(::getuid()), "-f", "^([^ ]*/)?mirravel-desktop( |$)"});
  std::vector<std::string> pids;
  std::istringstream first(r.out);
  for (std::string pid; first >> pid;) pids.push_back(pid);
  long ticks = 0;
  for (std::size_t i = 0; i < pids.size(); ++i) {
    const std::string stat = mvtest::readText("/proc/" + pids[i] + "/stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    std::string f;
    std::vector<std::string> v;
    while (fields >> f) v.push_back(f);
    if (v.size() > 12) ticks += std::atol(v[11].c_str()) + std::atol(v[12].c_str());
    Ran children = run({"pgrep", "-P", pids[i]});
    std::istringstream more(children.out);
    for (std::string pid; more >> pid;) pids.push_back(pid);
  }
  return ticks;
}

// Each hold's times: the key going down, the page's key('down'), the first
// speech the page heard (wall-clock milliseconds).
struct Figures {
  std::vector<std::array<double, 3>> holds;
};

// Ctrl+Space held for the span through KWin's keyboard, and the recording
// the page made of it (null when none came), its times kept in figures.
json holdToTalk(std::chrono::milliseconds span, Figures* figures = nullptr) {
  const std::size_t before = recordingsHeard().size();
  const std::string ms = std::to_string(span.count());
  if (!kde::input({"down", "ctrl", "sleep", "50", "down", "space", "sleep", ms, "up", "space", "sleep", "50", "up",
                   "ctrl"})) {
    return json();
  }
  if (!waitUntil([&] { return recordingsHeard().size() > before; }, 15s)) return json();
  json heard = recordingsHeard().back();
  const double down = lastSpaceDown();
  if (figures && heard["downAt"].is_number() && heard["firstSpeechMs"].is_number() && down > 0) {
    const double pageDown = heard["downAt"].get<double>();
    figures->holds.push_back({down, pageDown, pageDown + heard["firstSpeechMs"].get<double>()});
  }
  return heard;
}

void printFigures(const char* what, const Figures& f, ActivatedWatch& watch) {
  const std::vector<double> activated = watch.stop();
  std::vector<double> toSpeech, toPage, activatedToPage;
  for (const auto& [down, pageDown, speech] : f.holds) {
    toSpeech.push_back(speech - down);
    toPage.push_back(pageDown - down);
    // The monitor's copy may come after the companion's: then below zero.
    auto first = std::lower_bound(activated.begin(), activated.end(), down);
    if (first != activated.end() && *first < down + 1000) activatedToPage.push_back(pageDown - *first);
  }
  auto list = [](const std::vector<double>& v) {
    std::string out;
    for (double x : v) out += (out.empty() ? "" : ", ") + std::to_string(std::lround(x));
    return out;
  };
  if (!toSpeech.empty()) {
    std::printf("figure: key down to first speech, %s: median %.0f ms, worst %.0f ms (%s) (goal: median <= 150 ms)\n",
                what, median(toSpeech), *std::max_element(toSpeech.begin(), toSpeech.end()), list(toSpeech).c_str());
  }
  if (!toPage.empty()) {
    std::printf("figure: key down to the page's key('down'), %s: median %.1f ms (%s); from Activated as a bus "
                "monitor got it: %s (goal: Activated to key('down') median <= 10 ms)\n",
                what, median(toPage), list(toPage).c_str(), list(activatedToPage).c_str());
  }
}

TEST(Kde, StatusItemInPlasmasTrayWithItsIconAndMenu) {
  EXPECT_TRUE(waitUntil([] { return companions() == 1; }, 30s)) << companions() << " companions";
  EXPECT_TRUE(statusLineBecomes(kConnected, 60s)) << statusLine();
  EXPECT_EQ(registeredItems(), 1);
  std::vector<kde::TrayIcon> icons;
  ASSERT_TRUE(waitUntil([&] { return (icons = kde::trayIcons("^Mirravel")).size() == 1; }, 20s))
      << icons.size() << " Mirravel items in the tray";
  EXPECT_EQ(icons[0].name, std::string("Mirravel — ") + kConnected);
  // In the panel along the bottom, at its icon size.
  EXPECT_GE(icons[0].y, 740) << "not in the panel";
  EXPECT_GE(icons[0].width, 16);
  kde::picture("kde-status-item");
  // The panel behind it: its neighbourhood, since Plasma's panel lets the
  // wallpaper through and so has another shade at each end.
  std::optional<mvtest::Picture> shown = loadPicture(artifacts() + "/kde-status-item.png");
  ASSERT_TRUE(shown) << "no picture of the panel";
  expectIconReads("kde-status-item", *shown, {icons[0].x, icons[0].y, icons[0].width, icons[0].height},
                  {icons[0].x - icons[0].width, icons[0].y - 4, 3 * icons[0].width, icons[0].height + 8});
  ASSERT_TRUE(trayEntry("Open Mirravel").has_value()) << "the menu has no Open Mirravel";
}

// Plasma opens the menu itself on either button, since the item is a menu,
// and shows the item's tooltip title when the pointer rests on the icon.
TEST(Kde, EitherButtonOpensTheMenuAndTheTooltipShowsTheStatus) {
  for (const std::string button : {"left", "right"}) {
    SCOPED_TRACE(button + " click");
    std::optional<kde::Window> menu = kde::openTrayMenu(button);
    ASSERT_TRUE(menu) << "no menu opened";
    kde::picture("kde-menu-" + button);
    EXPECT_TRUE(kde::isTrayMenu(*menu, "Open Mirravel")) << "the popup is not the item's menu";
    EXPECT_TRUE(kde::closeTrayPopup());
  }
  // Plasma's tooltip is not on the accessibility bus: its window above the
  // icon, and the tooltip the item gives Plasma.
  const std::optional<kde::TrayIcon> icon = kde::iconInPanel();
  ASSERT_TRUE(icon);
  const std::optional<kde::Window> tip = kde::trayTooltip();
  kde::picture("kde-tooltip");
  ASSERT_TRUE(tip) << "no tooltip over the icon";
  EXPECT_LE(tip->y + tip->height, icon->y + 2);
  EXPECT_LE(tip->x, icon->x + icon->width);
  EXPECT_GE(tip->x + tip->width, icon->x);
  const std::optional<ToolTip> given = itemToolTip();
  ASSERT_TRUE(given);
  EXPECT_NE(given->title.find(kConnected), std::string::npos) << given->title;
  EXPECT_TRUE(kde::closeTrayPopup());
}

TEST(Kde, ConsoleChosenInTheTrayMenuByAClick) {
  ASSERT_TRUE(kde::chooseInTray("Open Mirravel", "kde-menu-open"));
  auto console = kde::waitForWindow(kConsoleTitle, 30s);
  ASSERT_TRUE(console.has_value()) << "choosing Open Mirravel showed no console";
  EXPECT_EQ(console->wmClass, "com.mirravel.Desktop");
  EXPECT_TRUE(console->inTaskbar);
  EXPECT_TRUE(pageShows([](const json& seen) { return seen["bridge"] == true; }))
      << "the page did not see the desktop bridge";
  std::this_thread::sleep_for(1s);
  kde::picture("kde-console-window");
  EXPECT_EQ(companions(), 1);
}

TEST(Kde, ApprovalAnsweredByClickingTheRealDialogAndNotifiedInPlasma) {
  ASSERT_TRUE(hubCtl({"browser-add", "k1", "Firefox on KDE", "4823", "fpk1"}));
  const char* title = "Mirravel — approve a new browser?";
  ASSERT_TRUE(kde::waitForWindow("^Mirravel — approve a new browser\\?$", 30s).has_value());
  std::this_thread::sleep_for(700ms);
  kde::picture("kde-dialog");
  ASSERT_TRUE(kde::clickButton(title, "Approve"));
  EXPECT_TRUE(waitUntil(
      [] {
        const json decisions = hubStatus()["browserDecisions"];
        for (const json& d : decisions) {
          if (d["reqId"] == "k1") return d["approve"] == true;
        }
        return false;
      },
      15s))
      << hubStatus()["browserDecisions"];
  EXPECT_TRUE(waitUntil([] { return kde::windowsTitled("^Mirravel — ").empty(); }, 10s)) << "the dialog stayed";

  // The same question, told by plasmashell's notifications.
  EXPECT_TRUE(waitUntil([&] { return !kde::plasmaShows("notification", "^Mirravel — approve a new browser\\?$").empty(); },
                        15s))
      << "plasmashell shows no notification of the question";
  EXPECT_FALSE(kde::plasmaShows("text", "Firefox on KDE").empty()) << "the notification does not name the browser";
  kde::picture("kde-notification");
}

TEST(Kde, DeepLinkShowsThePlaceInTheWindow) {
  ASSERT_EQ(run({"xdg-open", "mirravel://open?to=devices"}, 20s).status, 0);
  EXPECT_TRUE(pageShows([](const json& seen) { return seen["hash"] == "#devices" && seen["path"] == "/"; }))
      << (pageReports().empty() ? json() : pageReports().back());
  EXPECT_FALSE(kde::windowsTitled(kConsoleTitle).empty());
  EXPECT_EQ(companions(), 1);
  EXPECT_NE(companionLog().find("link: opening /#devices"), std::string::npos) << companionLog();
}

// KDE's own GlobalShortcuts portal binds the key at the companion's first
// start with one; the console shown, then hidden with Ctrl+Q, another
// window in front.
TEST(KdeVoice, HoldToTalkThroughKdesPortalWithTheConsoleHidden) {
  ASSERT_NE(std::getenv("MV_E2E_SPEECH"), nullptr) << "the session has no virtual microphone";
  ASSERT_EQ(settingsOpenings(), 0) << "the portal opened System Settings before any bind";
  ASSERT_TRUE(hubCtl({"voice", kHoldKey}));
  ASSERT_TRUE(pageShows([](const json& seen) { return seen["config"].dump().find("Space") != std::string::npos; }))
      << "the page did not get the new voice settings";
  ASSERT_TRUE(waitUntil([] { return voiceReport()["state"] == "ok"; }, 30s)) << voiceReport() << "\n" << companionLog();
  // After a first bind the portal opens System Settings at the shortcut's
  // page, in front: it is there before the console comes forward.
  waitUntil([] { return settingsWindows() > 0; }, 8s);
  ASSERT_EQ(run({"mirravel-desktop"}, 20s).status, 0);
  ASSERT_TRUE(kde::waitForWindow(kConsoleTitle, 30s).has_value());
  std::vector<kde::Window> shown = kde::windowsTitled(kConsoleTitle);
  ASSERT_FALSE(shown.empty());
  kde::activate(shown.front().title);
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(kde::input({"down", "ctrl", "sleep", "50", "tap", "q", "sleep", "50", "up", "ctrl"}));
  ASSERT_TRUE(waitUntil([] { return consolesListed() == 0; }, 10s)) << "Ctrl+Q left the console in KWin's lists";
  mvtest::Process other("/usr/bin/zenity", {"--info", "--title", "Another window", "--text", "In front"}, {});
  ASSERT_TRUE(kde::waitForWindow("^Another window$", 20s).has_value());

  Figures figures;
  ActivatedWatch watch;
  {
    auto player = speak();
    for (int i = 1; i <= 3; ++i) {
      SCOPED_TRACE("hidden, hold " + std::to_string(i));
      expectSpeechFor2s(holdToTalk(2s, &figures));
      std::this_thread::sleep_for(500ms);
    }
  }
  EXPECT_TRUE(waitUntil([] { return lastKey() == "up"; }, 5s)) << pageReports().back();
  EXPECT_EQ(consolesListed(), 0);
  // Where the parked console is, as README tells it: in KWin's own list, a
  // layer surface with no title in the desktop layer, off the task bar and
  // the switcher.
  int parked = 0;
  for (const kde::Window& w : kde::windowsOfClass("^mirravel-desktop$")) {
    std::printf("KWin lists: \"%s\" class %s layer %d taskbar/switcher %d at %d,%d %dx%d\n", w.title.c_str(),
                w.wmClass.c_str(), w.layer, w.inTaskbar, w.x, w.y, w.width, w.height);
    parked += w.title.empty() && w.layer == kKWinDesktopLayer && !w.inTaskbar ? 1 : 0;
  }
  EXPECT_EQ(parked, 1) << "KWin does not list the parked console as README says";
  kde::picture("kde-voice-hidden");
  printFigures("the console hidden after showing", figures, watch);
  // Idle with the console hidden: what the companion and its web engine
  // spend of one core.
  std::this_thread::sleep_for(2s);
  const long before = companionTicks();
  std::this_thread::sleep_for(10s);
  const double share = 100.0 * static_cast<double>(companionTicks() - before) / (10.0 * ::sysconf(_SC_CLK_TCK));
  std::printf("figure: idle CPU with the console hidden on Plasma: %.2f %% of one core over 10 s\n", share);
  other.signal(SIGTERM);
}

// A restart, as at the next login: the shortcut is bound with its key, so
// the portal is not asked to bind again and opens no settings window.
// Counted over both starts: one window at most, the first.
TEST(KdeVoice, ARestartOpensNoSettingsWindow) {
  const int windowsBefore = settingsWindows(), openingsBefore = settingsOpenings();
  std::printf("after the first start: %d settings windows, %d openings\n", windowsBefore, openingsBefore);
  const json earlier = voiceReport();
  ASSERT_EQ(run({"pkill", "-TERM", "-u", std::to_string(::getuid()), "-f", "^([^ ]*/)?mirravel-desktop( |$)"}).status,
            0);
  ASSERT_TRUE(waitUntil([] { return companions() == 0; }, 15s));
  ASSERT_EQ(run({MV_E2E_DIR "/login.sh"}).status, 0);
  ASSERT_TRUE(waitUntil([] { return companions() == 1; }, 30s));
  ASSERT_TRUE(waitUntil(
      [&] {
        const json report = voiceReport();
        return report.is_object() && report != earlier && report["state"] == "ok";
      },
      60s))
      << voiceReport() << "\n" << companionLog();
  // What the portal would open comes a moment after its answer.
  std::this_thread::sleep_for(5s);
  EXPECT_EQ(settingsOpenings(), openingsBefore) << "the restart made the portal open settings";
  EXPECT_EQ(settingsWindows(), windowsBefore);
  EXPECT_LE(settingsOpenings(), 1);
  EXPECT_LE(settingsWindows(), 1);
}

// Straight after that restart the console was never shown: its first
// recordings are as fast as later ones.
TEST(KdeVoice, HoldToTalkThroughKdesPortalWithTheConsoleNeverShown) {
  ASSERT_NE(std::getenv("MV_E2E_SPEECH"), nullptr) << "the session has no virtual microphone";
  ASSERT_TRUE(waitUntil([] { return !pageReports().empty(); }, 30s)) << "the hidden page never reported";
  Figures figures;
  ActivatedWatch watch;
  {
    auto player = speak();
    for (int i = 1; i <= 3; ++i) {
      SCOPED_TRACE("never shown, hold " + std::to_string(i));
      expectSpeechFor2s(holdToTalk(2s, &figures));
      std::this_thread::sleep_for(500ms);
    }
  }
  EXPECT_TRUE(waitUntil([] { return lastKey() == "up"; }, 5s)) << pageReports().back();
  EXPECT_EQ(consolesListed(), 0);
  // Nothing of it was shown since this companion started.
  const std::string log = companionLog();
  const std::size_t started = log.rfind("menu bar app started");
  ASSERT_NE(started, std::string::npos) << log;
  EXPECT_EQ(log.find("window: shown", started), std::string::npos) << log.substr(started);
  printFigures("the console never shown", figures, watch);
}

// The person removes the companion's shortcut in System Settings and gives
// Ctrl+Space to another program: another component of kglobalaccel holds
// the key when the companion next binds it. KDE then stores the
// companion's shortcut with no active key while its portal's answer still
// names the key: the key is the person's to settle, said in Linux words,
// never "ok".
TEST(KdeVoice, AConflictingKeyIsThePersonsToSettle) {
  auto mine = companionShortcut();
  ASSERT_TRUE(mine.has_value()) << kglobalaccel({"allComponents"});
  // A key is the four keys of a chord, as QKeySequence has it: none after
  // the first here.
  // System Settings' "remove" of the companion's entry: the next bind is a
  // first one again, with Ctrl+Space asked for.
  const json removed = kglobalaccel({"unregister", "ss", mine->first, mine->second});
  ASSERT_EQ(removed.dump(), "[true]") << removed;
  const std::vector<std::string> other{"4", "mv-e2e-other", "talk", "Another program", "Talk"};
  std::vector<std::string> reg{"doRegister", "as"};
  reg.insert(reg.end(), other.begin(), other.end());
  kglobalaccel(reg);  // answers nothing; the key taken below shows it
  std::vector<std::string> take{"setShortcutKeys", "asa(ai)u"};
  take.insert(take.end(), other.begin(), other.end());
  take.insert(take.end(), {"1", "4", kCtrlSpace, "0", "0", "0", "4"});
  const json taken = kglobalaccel(take);
  ASSERT_TRUE(taken.is_array() && !taken.empty()) << "kglobalaccel took no key for the other program";
  ASSERT_EQ(taken[0].dump(), "[[[" + std::string(kCtrlSpace) + ",0,0,0]]]") << taken;

  ASSERT_EQ(run({"pkill", "-TERM", "-u", std::to_string(::getuid()), "-f", "^([^ ]*/)?mirravel-desktop( |$)"}).status,
            0);
  ASSERT_TRUE(waitUntil([] { return companions() == 0; }, 15s));
  const json earlier = voiceReport();
  ASSERT_EQ(run({MV_E2E_DIR "/login.sh"}).status, 0);
  json report;
  EXPECT_TRUE(waitUntil(
      [&] {
        report = voiceReport();
        return report.is_object() && report != earlier && report["state"] != "off";
      },
      30s))
      << report << "\n" << companionLog();
  EXPECT_EQ(report["state"], "needs-permission") << report;
  // Kept: never "ok" while the key is another program's.
  for (int i = 0; i < 8; ++i) {
    std::this_thread::sleep_for(500ms);
    EXPECT_NE(voiceReport()["state"], "ok") << voiceReport();
  }
  const std::string detail = report["detail"].is_string() ? report["detail"].get<std::string>() : "";
  EXPECT_TRUE(detail.find("keyboard shortcut settings") != std::string::npos ||
              detail.find("System Settings") != std::string::npos)
      << detail;
  EXPECT_EQ(detail.find("Privacy & Security"), std::string::npos) << detail;
  const json keys = kglobalaccel({"shortcutKeys", "as", "4", mine->first, mine->second, "", ""});
  std::printf("kglobalaccel: %s/%s has %s; the companion says %s\n", mine->first.c_str(), mine->second.c_str(),
              keys.dump().c_str(), report.dump().c_str());
  ASSERT_TRUE(hubCtl({"voice", "null"}));
}

// Plasma's watcher (in kded) and its tray (in plasmashell) stopped and
// started again, as a crash and its restart would: the item registers with
// the new watcher at once, and the new tray shows it with the status line
// that changed while there was none.
constexpr char kTrayExpander[] = "Show hidden icons";

TEST(KdeHost, TheItemIsBackWithItsCurrentStatusWhenPlasmaRestarts) {
  using Clock = std::chrono::steady_clock;
  auto ms = [](Clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since);
  };
  ASSERT_EQ(run({"systemctl", "--user", "stop", "plasma-plasmashell.service", "plasma-kded6.service"}, 60s).status, 0);
  ASSERT_TRUE(waitUntil([] { return registeredItems() == 0; }, 10s));
  ASSERT_TRUE(hubCtl({"connect", "Ann"}));
  const std::string ann = "Connected as “Ann”";
  ASSERT_TRUE(waitUntil([&] { return itemTitle().find(ann) != std::string::npos; }, 20s))
      << "the item did not follow the hub with no watcher: " << itemTitle();

  ASSERT_EQ(run({"systemctl", "--user", "start", "--no-block", "plasma-kded6.service"}).status, 0);
  // Looked at closely: from the watcher's first answer to its list with the
  // item in it.
  std::optional<Clock::time_point> watcher;
  const Clock::time_point started = Clock::now();
  bool listed = false;
  while (!listed && Clock::now() - started < 30s) {
    Ran r = run({"busctl", "--user", "get-property", "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                 "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems"});
    if (r.status == 0 && !watcher) watcher = Clock::now();
    listed = r.status == 0 && r.out.find("StatusNotifierItem") != std::string::npos;
    if (!listed) std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(watcher) << "kded's watcher did not come back";
  EXPECT_TRUE(listed) << "the item did not register with the new watcher";
  const auto registered = ms(*watcher);
  EXPECT_LT(registered, 1000ms);

  ASSERT_EQ(run({"systemctl", "--user", "start", "--no-block", "plasma-plasmashell.service"}).status, 0);
  // From the new tray's host registering with the watcher.
  auto hostThere = [] {
    Ran r = run({"busctl", "--user", "get-property", "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                 "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"});
    return r.status == 0 && r.out.find("true") != std::string::npos;
  };
  ASSERT_TRUE(waitUntil(hostThere, 60s)) << "plasmashell's tray did not come back";
  const Clock::time_point host = Clock::now();
  std::vector<kde::TrayIcon> icons;
  std::map<std::string, long long> firstSeen;
  EXPECT_TRUE(waitUntil(
      [&] {
        icons.clear();
        for (const kde::TrayIcon& i : kde::trayIcons(".")) {
          firstSeen.emplace(i.name, ms(host).count());
          if (i.name.rfind("Mirravel — ", 0) == 0) icons.push_back(i);
        }
        return icons.size() == 1;
      },
      30s))
      << icons.size() << " Mirravel items in the tray";
  ASSERT_EQ(icons.size(), 1u);
  // plasmashell's buttons come onto the accessibility bus together, seconds
  // after its host is back: the item counts from the tray's own button.
  ASSERT_TRUE(firstSeen.count(kTrayExpander)) << "the tray came back without its own button";
  const long long trayShown = firstSeen[kTrayExpander], itemShown = firstSeen[icons[0].name];
  std::printf("figure: the watcher back to the item registered: %lld ms; the tray's host back to its own button: "
              "%lld ms, to the item: %lld ms\n",
              static_cast<long long>(registered.count()), trayShown, itemShown);
  EXPECT_LT(itemShown - trayShown, 1000);
  EXPECT_NE(icons[0].name.find(ann), std::string::npos) << icons[0].name;
  EXPECT_EQ(statusLine(), ann);
  kde::picture("kde-item-back");
  ASSERT_TRUE(hubCtl({"connect", "Dev User"}));
}

}  // namespace
}  // namespace e2e
