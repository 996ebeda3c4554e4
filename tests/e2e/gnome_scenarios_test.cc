// The installed companion in a GNOME 48 session on Debian 13 (see
// tests/e2e/gnome/): the Shell's own top bar through the AppIndicator
// extension, its own notifications, zenity dialogs, GNOME's desktop portal.
// Checked from outside through the Shell (gnome_tools.h); keys and clicks
// come through mutter's remote desktop. Runs only in that session, in the
// order written.
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "desktop_tools.h"
#include "panel_picture.h"
#include "gnome_tools.h"
#include "support/temp_dir.h"

namespace e2e {
namespace {

constexpr char kConnected[] = "Connected as “Dev User”";
constexpr char kConsoleTitle[] = "^Mirravel console";
constexpr char kHoldKey[] = R"({"code":"Space","ctrl":true})";

json voiceReport() { return hubStatus()["voice"]["lastReport"]; }

// The log line of a page whose engine listed the session's microphone.
constexpr char kCaptureWarm[] = "window: capture-warm 1 microphone";

std::size_t timesLogged(const std::string& line) {
  const std::string log = companionLog();
  std::size_t n = 0;
  for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
  return n;
}

// GNOME's delay before a held key repeats: a hold whose end never comes
// ends that long after its last repeat, and a margin more.
std::chrono::milliseconds repeatDelay() {
  // Given as "uint32 500".
  const std::string out = run({"gsettings", "get", "org.gnome.desktop.peripherals.keyboard", "delay"}).out;
  const std::size_t space = out.rfind(' ');
  if (space == std::string::npos || out.find_first_of("0123456789", space) != space + 1) return 0ms;
  return std::chrono::milliseconds(std::stoi(out.substr(space + 1)));
}

bool voiceReported(const std::string& state, const std::string& detail) {
  return waitUntil(
      [&] {
        json report = voiceReport();
        return report.is_object() && report["state"] == state && report["detail"] == detail;
      },
      30s);
}

std::string lastKey() {
  std::vector<json> reports = pageReports();
  return reports.empty() || !reports.back()["lastKey"].is_string() ? "" : reports.back()["lastKey"].get<std::string>();
}

// Ctrl+Space held for the span through the Shell's keyboard, and the
// recording the page made of it (null when none came).
json holdToTalk(std::chrono::milliseconds span, bool ctrlFirst = false) {
  const std::size_t before = recordingsHeard().size();
  const std::string ms = std::to_string(span.count());
  std::vector<std::string> steps{"down", "ctrl", "sleep", "50", "down", "space", "sleep", ms};
  if (ctrlFirst) {
    steps.insert(steps.end(), {"up", "ctrl", "sleep", "300", "up", "space"});
  } else {
    steps.insert(steps.end(), {"up", "space", "sleep", "50", "up", "ctrl"});
  }
  if (!gnome::input(steps)) return json();
  if (!waitUntil([&] { return recordingsHeard().size() > before; }, 15s)) return json();
  return recordingsHeard().back();
}

// The console's windows the Shell lists for a person: in the overview,
// the dash and the window switcher.
int consolesListed() {
  int n = 0;
  for (const gnome::Window& w : gnome::windowsTitled(kConsoleTitle)) n += w.inTaskbar ? 1 : 0;
  return n;
}

TEST(Gnome, StatusItemInTheTopBarWithItsOwnIcon) {
  EXPECT_TRUE(waitUntil([] { return companions() == 1; }, 30s)) << companions() << " companions";
  EXPECT_TRUE(statusLineBecomes(kConnected, 40s)) << statusLine();
  EXPECT_EQ(registeredItems(), 1);
  std::vector<gnome::TopBarItem> items;
  ASSERT_TRUE(waitUntil([&] { return (items = gnome::statusItems()).size() == 1 && items[0].iconLoaded; }, 20s))
      << items.size() << " items in the top bar";
  gnome::picture("gnome-status-item");
  // The item's button on the top bar: mostly the bar around a small icon.
  const mvtest::Area button{items[0].x, items[0].y, items[0].width, items[0].height};
  expectIconReads(artifacts() + "/gnome-status-item.png", button, button);
  // The item's own drawing, not the extension's stand-in for a missing icon.
  EXPECT_NE(items[0].icon.find("mirravel"), std::string::npos) << items[0].icon;
  EXPECT_EQ(items[0].icon.find("image-missing"), std::string::npos) << items[0].icon;
  EXPECT_LE(items[0].y + items[0].height, 64) << "not in the top bar";
}

// The extension opens the menu itself on either button (a double click
// would call Activate). It shows no tooltips: what it tells of the item
// beyond the icon is the name a screen reader reads, the item's title.
TEST(Gnome, EitherButtonOpensTheMenuAndTheItemIsNamedByItsStatus) {
  for (const std::string button : {"left", "right"}) {
    SCOPED_TRACE(button + " click");
    ASSERT_TRUE(gnome::openTopBarMenu(button)) << "no menu opened";
    gnome::picture("gnome-menu-" + button);
    EXPECT_TRUE(gnome::closeTopBarMenu());
  }
  std::vector<gnome::TopBarItem> items = gnome::statusItems();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_NE(items[0].name.find(kConnected), std::string::npos) << items[0].name;
  EXPECT_EQ(items[0].status, "Active");
}

TEST(Gnome, ConsoleChosenInTheStatusMenuByAClick) {
  ASSERT_TRUE(gnome::chooseInTopBar("Open Mirravel", "gnome-menu-open"));
  auto console = gnome::waitForWindow(kConsoleTitle, 30s);
  ASSERT_TRUE(console.has_value()) << "choosing Open Mirravel showed no console";
  EXPECT_TRUE(pageShows([](const json& seen) { return seen["bridge"] == true; }))
      << "the page did not see the desktop bridge";
  std::this_thread::sleep_for(1s);
  gnome::picture("gnome-console-window");
  EXPECT_EQ(companions(), 1);
}

TEST(Gnome, ApprovalAnsweredByClickingTheRealDialogAndNotifiedInTheShell) {
  ASSERT_TRUE(hubCtl({"browser-add", "g1", "Firefox on GNOME", "4823", "fpg1"}));
  const char* title = "Mirravel — approve a new browser?";
  ASSERT_TRUE(gnome::waitForWindow("^Mirravel — approve a new browser\\?$", 30s).has_value());
  std::this_thread::sleep_for(700ms);
  gnome::picture("gnome-dialog");
  ASSERT_TRUE(gnome::clickButton(title, "Approve"));
  EXPECT_TRUE(waitUntil(
      [] {
        const json decisions = hubStatus()["browserDecisions"];
        for (const json& d : decisions) {
          if (d["reqId"] == "g1") return d["approve"] == true;
        }
        return false;
      },
      15s))
      << hubStatus()["browserDecisions"];
  EXPECT_TRUE(waitUntil([] { return gnome::windowsTitled("^Mirravel — ").empty(); }, 10s)) << "the dialog stayed";

  // The same question, told in the Shell's own notification list.
  json listed;
  EXPECT_TRUE(waitUntil(
      [&] {
        listed = gnome::notifications();
        if (!listed.is_array()) return false;
        for (const json& n : listed) {
          if (n["title"] == title && n["body"].get<std::string>().find("Firefox on GNOME") != std::string::npos) {
            return true;
          }
        }
        return false;
      },
      15s))
      << listed;
  gnome::picture("gnome-notification");
}

TEST(Gnome, DeepLinkShowsThePlaceInTheWindow) {
  ASSERT_EQ(run({"xdg-open", "mirravel://open?to=devices"}, 20s).status, 0);
  EXPECT_TRUE(pageShows([](const json& seen) { return seen["hash"] == "#devices" && seen["path"] == "/"; }))
      << (pageReports().empty() ? json() : pageReports().back());
  EXPECT_FALSE(gnome::windowsTitled(kConsoleTitle).empty());
  EXPECT_EQ(companions(), 1);
  EXPECT_NE(companionLog().find("link: opening /#devices"), std::string::npos) << companionLog();
}

// GNOME's own GlobalShortcuts portal, its "Add Keyboard Shortcuts" question
// answered beforehand in dconf (see gnome/session.sh); the console hidden
// with nothing of it in the Shell's lists, another window in front.
TEST(GnomeVoice, HoldToTalkThroughGnomesPortalWithTheConsoleHidden) {
  ASSERT_NE(std::getenv("MV_E2E_SPEECH"), nullptr) << "the session has no virtual microphone";
  ASSERT_TRUE(hubCtl({"voice", kHoldKey}));
  ASSERT_TRUE(pageShows([](const json& seen) { return seen["config"].dump().find("Space") != std::string::npos; }))
      << "the page did not get the new voice settings";
  EXPECT_TRUE(voiceReported("ok", "")) << voiceReport() << "\n" << companionLog();

  if (gnome::windowsTitled(kConsoleTitle).empty()) {
    ASSERT_EQ(run({"mirravel-desktop"}, 20s).status, 0);
  }
  ASSERT_TRUE(gnome::waitForWindow(kConsoleTitle, 30s).has_value());
  gnome::shell("global.get_window_actors().map(a => a.meta_window).filter(w => /^Mirravel console/.test("
               "w.get_title() || '')).forEach(w => w.activate(global.get_current_time()))");
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(gnome::input({"down", "ctrl", "sleep", "50", "tap", "q", "sleep", "50", "up", "ctrl"}));
  ASSERT_TRUE(waitUntil([] { return consolesListed() == 0; }, 10s)) << "Ctrl+Q left the console in the Shell's lists";
  mvtest::Process other("/usr/bin/zenity", {"--info", "--title", "Another window", "--text", "In front"}, {});
  ASSERT_TRUE(gnome::waitForWindow("^Another window$", 20s).has_value());

  {
    auto player = speak();
    for (int i = 1; i <= 3; ++i) {
      SCOPED_TRACE("hidden, hold " + std::to_string(i));
      expectSpeechFor2s(holdToTalk(2s));
      std::this_thread::sleep_for(500ms);
    }
    // Ctrl let go before Space: GNOME sends no end of the hold, which must
    // still end, with its recording.
    SCOPED_TRACE("Ctrl released first");
    json heard = holdToTalk(2s, true);
    ASSERT_TRUE(heard.is_object()) << "the hold never ended: " << companionLog();
    EXPECT_TRUE(waitUntil([] { return lastKey() == "up"; }, 5s)) << pageReports().back();
    // It ends once the repeats have been silent for the desktop's delay
    // and the companion's margin (250 ms), not at a ceiling.
    const auto delay = repeatDelay();
    ASSERT_GT(delay.count(), 0) << "GNOME's repeat delay unread";
    EXPECT_TRUE(heard["error"].is_null()) << heard;
    EXPECT_GE(heard["durationMs"].get<int>(), 1900) << heard;
    EXPECT_LE(heard["durationMs"].get<int>(), 2000 + delay.count() + 250 + 500) << heard << " delay " << delay.count();
    EXPECT_GT(heard["level"].get<double>(), 0.01) << heard;
  }
  EXPECT_EQ(consolesListed(), 0);
  gnome::picture("gnome-voice-hidden");
  other.signal(SIGTERM);
}

// A companion whose console was never shown records too.
TEST(GnomeVoice, HoldToTalkWithTheConsoleNeverShown) {
  const json earlier = voiceReport();
  ASSERT_EQ(run({"pkill", "-TERM", "-u", std::to_string(::getuid()), "-f", "^([^ ]*/)?mirravel-desktop( |$)"}).status,
            0);
  ASSERT_TRUE(waitUntil([] { return companions() == 0; }, 15s));
  // The reports and log lines so far are the last companion's.
  const std::size_t reportsBefore = pageReports().size();
  const std::size_t warmedBefore = timesLogged(kCaptureWarm);
  ASSERT_EQ(run({MV_E2E_DIR "/login.sh"}).status, 0);
  ASSERT_TRUE(waitUntil([] { return companions() == 1; }, 30s));
  // The new companion's own report that its key is bound, not the last one's.
  ASSERT_TRUE(waitUntil(
      [&] {
        const json report = voiceReport();
        return report.is_object() && report != earlier && report["state"] == "ok";
      },
      30s))
      << voiceReport() << "\n" << companionLog();
  // The new page has the key's settings: a hold now reaches it.
  ASSERT_TRUE(waitUntil(
      [&] {
        const std::vector<json> reports = pageReports();
        return reports.size() > reportsBefore && reports.back()["config"].dump().find("Space") != std::string::npos;
      },
      30s))
      << "the hidden page never reported its voice settings";
  // Its engine found the session's microphone before any hold, without
  // opening it.
  EXPECT_TRUE(waitUntil([&] { return timesLogged(kCaptureWarm) > warmedBefore; }, 30s)) << companionLog();
  EXPECT_TRUE(recordingsHeard().empty()) << recordingsHeard();
  {
    auto player = speak();
    expectSpeechFor2s(holdToTalk(2s));
  }
  EXPECT_EQ(consolesListed(), 0);

  // With no window of ours on screen, the top bar shows while the
  // microphone is live, and stops within a second of its end.
  auto itemStatus = [] {
    std::vector<gnome::TopBarItem> items = gnome::statusItems();
    return items.size() == 1 ? items[0].status : "";
  };
  {
    auto player = speak();
    ASSERT_TRUE(gnome::input({"down", "ctrl", "sleep", "50", "down", "space"}));
    EXPECT_TRUE(waitUntil([&] { return itemStatus() == "NeedsAttention"; }, 5s)) << itemStatus();
    gnome::picture("gnome-listening");
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(gnome::input({"up", "space", "sleep", "50", "up", "ctrl"}));
    const auto released = std::chrono::steady_clock::now();
    EXPECT_TRUE(waitUntil([&] { return itemStatus() == "Active"; }, 5s)) << itemStatus();
    const auto back =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - released);
    std::printf("figure: key up to the top bar's item out of listening: %lld ms\n",
                static_cast<long long>(back.count()));
    EXPECT_LT(back, 1000ms);
  }
  ASSERT_TRUE(hubCtl({"voice", "null"}));
}

// The extension off and on again: its watcher and host go with it. The item
// registers with the new watcher at once, with the status line that changed
// while there was none.
TEST(GnomeHost, TheItemIsBackWithItsCurrentStatusWhenTheExtensionReturns) {
  ASSERT_TRUE(gnome::setIndicatorsOn(false));
  ASSERT_TRUE(waitUntil([] { return gnome::statusItems().empty() && registeredItems() == 0; }, 10s));
  ASSERT_TRUE(hubCtl({"connect", "Ann"}));
  const std::string ann = "Connected as “Ann”";
  ASSERT_TRUE(waitUntil([&] { return itemTitle().find(ann) != std::string::npos; }, 20s))
      << "the item did not follow the hub with no watcher: " << itemTitle();
  ASSERT_TRUE(gnome::setIndicatorsOn(true));
  const auto on = std::chrono::steady_clock::now();
  std::vector<gnome::TopBarItem> items;
  EXPECT_TRUE(waitUntil(
      [&] {
        items = gnome::statusItems();
        return items.size() == 1 && items[0].iconLoaded && items[0].name.find(ann) != std::string::npos;
      },
      10s))
      << items.size() << " items" << (items.empty() ? "" : ", the first named " + items[0].name);
  const auto back = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - on);
  std::printf("figure: the extension back on to the item in the top bar: %lld ms\n",
              static_cast<long long>(back.count()));
  EXPECT_LT(back, 1000ms);
  EXPECT_EQ(registeredItems(), 1);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_NE(items[0].name.find(ann), std::string::npos) << items[0].name;
  EXPECT_EQ(statusLine(), ann);
  gnome::picture("gnome-item-back");
  ASSERT_TRUE(hubCtl({"connect", "Dev User"}));
}

}  // namespace
}  // namespace e2e
