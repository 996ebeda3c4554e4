// The installed companion in a Wayland session (tests/e2e/wayland-desktop.sh):
// sway, waybar's tray, the desktop portal's real frontend with the tests'
// GlobalShortcuts backend. Checked from outside as in scenarios_test.cc;
// clicks come from the tests' virtual pointer, keys from the compositor's
// virtual keyboard. Runs only in that session, in the order written.
#include <gtest/gtest.h>

#include <unistd.h>

#include <thread>

#include "desktop_tools.h"
#include "panel_picture.h"
#include "support/temp_dir.h"
#include "wayland_tools.h"

namespace e2e {
namespace {

constexpr char kConnected[] = "Connected as “Dev User”";
constexpr char kConsoleTitle[] = "^Mirravel console";
// The console's Wayland app id: the application's reverse-DNS id, which is
// also the name of its desktop entry, so that docks find its icon.
constexpr char kAppId[] = "com.mirravel.Desktop";
constexpr char kHoldKey[] = R"({"code":"Space","ctrl":true})";

std::string commOf(const std::string& pid) {
  std::string comm = mvtest::readText("/proc/" + pid + "/comm");
  return comm.substr(0, comm.find('\n'));
}

// Who owns a name on the session bus.
std::string ownerOf(const std::string& name) {
  Ran r = run({"busctl", "--user", "status", name});
  const std::string out = "\n" + r.out;
  std::size_t at = out.find("\nPID=");
  if (at == std::string::npos) return "";
  return commOf(out.substr(at + 5, out.find('\n', at + 5) - at - 5));
}

// The trigger the test backend bound last ("" for none).
std::string bound() {
  json answer = wl::shortcuts({"Bound"});
  return answer.is_array() && !answer.empty() && answer[0].is_string() ? answer[0].get<std::string>() : "";
}

json voiceReport() { return hubStatus()["voice"]["lastReport"]; }

bool voiceReported(const std::string& state, const std::string& detail) {
  return waitUntil(
      [&] {
        json report = voiceReport();
        return report.is_object() && report["state"] == state && report["detail"] == detail;
      },
      30s);
}

bool pageHasKey() {
  return pageShows([](const json& seen) { return seen["config"].dump().find("Space") != std::string::npos; });
}

int keyCalls() {
  std::vector<json> reports = pageReports();
  return reports.empty() || !reports.back()["keyCalls"].is_number() ? 0 : reports.back()["keyCalls"].get<int>();
}

void showConsole() {
  if (wl::viewsTitled(kConsoleTitle).empty()) {
    ASSERT_EQ(run({"mirravel-desktop"}, 20s).status, 0);
  }
  ASSERT_TRUE(wl::waitForView(kConsoleTitle, 30s).has_value());
}

TEST(Wayland, StatusItemInWaybarsTrayWithItsOwnIcon) {
  EXPECT_TRUE(waitUntil([] { return companions() == 1; }, 30s)) << companions() << " companions";
  EXPECT_EQ(ownerOf("org.kde.StatusNotifierWatcher"), "waybar");
  EXPECT_TRUE(statusLineBecomes(kConnected, 40s)) << statusLine();
  EXPECT_EQ(registeredItems(), 1);
  auto browser = trayEntry("Open in your browser");
  ASSERT_TRUE(browser.has_value());
  EXPECT_TRUE(browser->visible);

  // The item's own drawing on the bar, not the host's missing-image icon.
  std::optional<wl::Box> icons;
  std::optional<wl::Screen> s;
  ASSERT_TRUE(waitUntil([&] { return (s = wl::screen()) && !(icons = wl::trayIcons(*s))->empty(); }, 15s))
      << "nothing drawn in waybar's tray";
  wl::picture("waybar-status-item");
  mvtest::Picture bar{s->width, s->height, {}};
  for (std::size_t i = 0; i + 2 < s->rgb.size(); i += 3) bar.pixels.push_back({s->rgb[i], s->rgb[i + 1], s->rgb[i + 2]});
  expectIconReads("waybar-status-item", bar,
                  {icons->left, icons->top, icons->right - icons->left + 1, icons->bottom - icons->top + 1},
                  {0, 0, s->width, wl::kBarHeight});
  EXPECT_LE(icons->right - icons->left, 40) << "more than one icon in the tray";
  EXPECT_TRUE(wl::whiteDrawing(*s, *icons)) << "the tray shows another icon than the item's white one";
  EXPECT_EQ(wl::waybarLog().find("Could not find an icon named 'mirravel-"), std::string::npos) << wl::waybarLog();
}

TEST(Wayland, ConsoleChosenInWaybarsMenuIsANativeWaylandWindow) {
  ASSERT_TRUE(wl::chooseInWaybar("Open Mirravel", "waybar-menu-open"));
  auto console = wl::waitForView(kConsoleTitle, 30s);
  ASSERT_TRUE(console.has_value()) << "choosing Open Mirravel showed no console";
  EXPECT_EQ(console->shell, "xdg_shell");
  EXPECT_EQ(console->appId, kAppId);
  EXPECT_TRUE(pageShows([](const json& seen) { return seen["bridge"] == true; }))
      << "the page did not see the desktop bridge";
  std::this_thread::sleep_for(1s);
  wl::picture("console-window");
  EXPECT_EQ(companions(), 1);
}

TEST(Wayland, ApprovalAnsweredByClickingTheRealDialog) {
  ASSERT_TRUE(hubCtl({"browser-add", "w1", "Firefox on Wayland", "4822", "fpw1"}));
  const char* title = "Mirravel — approve a new browser?";
  auto dialog = wl::waitForView("^Mirravel — approve a new browser\\?$", 30s);
  ASSERT_TRUE(dialog.has_value());
  EXPECT_EQ(dialog->shell, "xdg_shell") << "the dialog did not run on the Wayland backend";
  std::this_thread::sleep_for(500ms);
  wl::picture("dialog");
  ASSERT_TRUE(wl::clickButton(title, "Approve"));
  EXPECT_TRUE(waitUntil(
      [] {
        const json decisions = hubStatus()["browserDecisions"];
        for (const json& d : decisions) {
          if (d["reqId"] == "w1") return d["approve"] == true;
        }
        return false;
      },
      15s))
      << hubStatus()["browserDecisions"];
  EXPECT_TRUE(waitUntil([&] { return wl::viewsTitled("^Mirravel — ").empty(); }, 10s)) << "the dialog stayed";
}

TEST(Wayland, DeepLinkShowsThePlaceInTheWindow) {
  ASSERT_EQ(run({"xdg-open", "mirravel://open?to=devices"}, 20s).status, 0);
  EXPECT_TRUE(pageShows([](const json& seen) { return seen["hash"] == "#devices" && seen["path"] == "/"; }))
      << (pageReports().empty() ? json() : pageReports().back());
  EXPECT_FALSE(wl::viewsTitled(kConsoleTitle).empty());
  EXPECT_EQ(companions(), 1);
  EXPECT_NE(companionLog().find("link: opening /#devices"), std::string::npos) << companionLog();
}

// sway's own key bindings (see wayland-desktop.sh) run "--voice down" and
// "--voice up"; the keys come from the compositor's virtual keyboard.
TEST(Wayland, HoldToTalkThroughSwaysOwnBindings) {
  ASSERT_NE(std::getenv("MV_E2E_SPEECH"), nullptr) << "the session has no virtual microphone";
  ASSERT_TRUE(hubCtl({"voice", kHoldKey}));
  ASSERT_TRUE(pageHasKey()) << "the page did not get the new voice settings";
  showConsole();

  // One press and release: one "down", one "up", however the key repeats.
  const int calls = keyCalls();
  ASSERT_TRUE(wl::keys({"-M", "ctrl", "-P", "space", "-s", "600", "-p", "space", "-m", "ctrl"}));
  EXPECT_TRUE(pageShows([&](const json& seen) { return seen["keyCalls"] == calls + 2 && seen["lastKey"] == "up"; }))
      << pageReports().back();

  // Held for two seconds while the virtual microphone speaks.
  std::this_thread::sleep_for(1s);
  const std::size_t before = recordingsHeard().size();
  {
    auto player = speak();
    ASSERT_TRUE(wl::keys({"-M", "ctrl", "-P", "space", "-s", "2000", "-p", "space", "-m", "ctrl"}));
    ASSERT_TRUE(waitUntil([&] { return recordingsHeard().size() > before; }, 15s))
        << "no recording: " << companionLog();
    expectSpeechFor2s(recordingsHeard().back());
  }
  EXPECT_EQ(recordingsHeard().size(), before + 1);
}

TEST(Wayland, HoldToTalkThroughThePortalWithATestBackend) {
  ASSERT_TRUE(hubCtl({"voice", kHoldKey}));
  ASSERT_TRUE(pageHasKey());
  ASSERT_TRUE(waitUntil([] { return bound() == "CTRL+space"; }, 30s))
      << "bound: " << bound() << "\n" << companionLog();
  EXPECT_TRUE(voiceReported("ok", "")) << voiceReport();
  showConsole();

  // Held for two seconds, the desktop repeating its press meanwhile: one
  // "down", one "up", one recording.
  const int calls = keyCalls();
  const std::size_t before = recordingsHeard().size();
  {
    auto player = speak();
    ASSERT_TRUE(wl::shortcuts({"Press"}).is_object());
    // The session's repeat delay is the longest the companion takes (see
    // wayland-desktop.sh), so a few repeats keep the hold alive without
    // making its length hang on many calls.
    for (int i = 0; i < 4; ++i) {
      std::this_thread::sleep_for(500ms);
      ASSERT_TRUE(wl::shortcuts({"Repeat"}).is_object());
    }
    ASSERT_TRUE(wl::shortcuts({"Release"}).is_object());
    ASSERT_TRUE(waitUntil([&] { return recordingsHeard().size() > before; }, 15s)) << companionLog();
    expectSpeechFor2s(recordingsHeard().back());
  }
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(recordingsHeard().size(), before + 1);
  EXPECT_EQ(keyCalls(), calls + 2) << pageReports().back();

  // The person declines the desktop's request for a new key.
  ASSERT_TRUE(wl::shortcuts({"SetBindAnswer", "u", "1"}).is_object());
  ASSERT_TRUE(hubCtl({"voice", R"({"code":"F5"})"}));
  EXPECT_TRUE(voiceReported("needs-permission",
                            "The shortcut has no key on your desktop: its request was turned down, or another app has "
                            "the key. To use it, give “Hold to talk to Mirravel” a key in your desktop's keyboard "
                            "shortcut settings."))
      << voiceReport();
  ASSERT_TRUE(wl::shortcuts({"SetBindAnswer", "u", "0"}).is_object());
  ASSERT_TRUE(hubCtl({"voice", kHoldKey}));
  EXPECT_TRUE(voiceReported("ok", "")) << voiceReport();
}

TEST(Wayland, UnavailableWhereThePortalHasNoGlobalShortcuts) {
  ASSERT_TRUE(hubCtl({"voice", kHoldKey}));
  ASSERT_TRUE(wl::portalWithBackend(false));
  EXPECT_TRUE(voiceReported(
      "unavailable",
      "Your desktop doesn't offer global shortcuts to apps, so the key can't work in every app. You can bind it in "
      "your desktop's own keyboard settings instead: run “mirravel-desktop --voice down” when it's pressed and "
      "“mirravel-desktop --voice up” when it's released."))
      << voiceReport() << "\n" << companionLog();
  EXPECT_EQ(companions(), 1);

  // The desktop gains the interface again: bound anew.
  ASSERT_TRUE(wl::portalWithBackend(true));
  EXPECT_TRUE(waitUntil([] { return bound() == "CTRL+space"; }, 30s)) << companionLog();
  EXPECT_TRUE(voiceReported("ok", "")) << voiceReport();
  ASSERT_TRUE(hubCtl({"voice", "null"}));
}

}  // namespace
}  // namespace e2e
