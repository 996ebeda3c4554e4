// The voice settings watcher against the development hub on a real socket,
// with the key source and the page replaced by recorders.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <mutex>

#include "support/fake_service.h"
#include "support/processes.h"
#include "support/temp_dir.h"
#include "voicekey/voicekeys.h"

namespace mv {
namespace {

using namespace std::chrono_literals;
using mvtest::Process;

// Runs a VoiceWatcher through polls on a hand-moved clock and checks what comes out: reports in
// the hub's journal, calls to the key source, scripts for the page and log lines. A test sets the
// hub's voice settings with ctl, picks the key source's answer in startAnswer, polls, then drains
// reports(), keys and pageCalls(). Draining consumes what it returns, so an expectation covers
// just what came since the previous drain. The key hold outlives a fixture, so TearDown clears it.
const std::string kBin = MV_BIN_DIR;
// The detail reported for KeySourceState::Refused when the watcher is built without texts of its
// own; compared in full, so a change of wording must be made here too.
constexpr char kRefused[] =
    "macOS refused to let Mirravel watch the keyboard — check Privacy & Security → Accessibility (switch Mirravel "
    "off and on), then quit and start Mirravel again.";

// Locked because page scripts are added from a thread of their own while the test reads.
struct Recorder {
  std::mutex mu;
  std::vector<std::string> calls;
  void add(std::string s) {
    std::lock_guard<std::mutex> lock(mu);
    calls.push_back(std::move(s));
  }
  // Leaves the list empty, so a call can satisfy one expectation only and an unexpected one shows
  // up in the next.
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> lock(mu);
    return std::exchange(calls, {});
  }
};

class VoiceWatch : public ::testing::Test {
 protected:
  // Declared first and so destroyed last: the hub's state and the log live in it.
  mvtest::TempDir dir;
  std::string state = dir.file("state");
  Process hub{kBin + "/mirravel-devhub", {"serve", "--state", state}, {}};
  mvtest::FakeServiceManager manager;
  Logger log{dir.file("menubar.log")};
  HubService service{manager, log};
  HubChannel channel{state + "/control.sock"};
  HubState hubState{state, channel, service};
  // Read anew at every start call, so a test can change the answer between polls without
  // rebuilding the watcher.
  KeySourceState startAnswer = KeySourceState::Run;
  // Bridge calls and notifications share one list so that their order can be checked. Page scripts
  // arrive from another thread, in no fixed order to the bridge calls, and get a list of their
  // own.
  Recorder keys, page;
  bool windowExists = false;
  std::unique_ptr<VoiceWatcher> watcher;
  // The watcher's idea of time: it moves only in pollAfter, so a minute passes without sleeping.
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();

  void SetUp() override {
    ASSERT_TRUE(hub.waitForLine("devhub ready", 10s));
    // The callbacks are matched by position. This first one always answers "not trusted" and
    // records whether a prompt was asked for.
    KeyBridge bridge{[this](bool prompt) {
                       keys.add(prompt ? "trusted(prompt)" : "trusted");
                       return false;
                     },
                     [this] {
                       keys.add("start");
                       return startAnswer;
                     },
                     [this] { keys.add("openSettings"); },
                     [this](bool on) { keys.add(on ? "stayAwake(on)" : "stayAwake(off)"); },
                     [this](uint32_t code, uint64_t flags, const std::string& trigger) {
                       keys.add("grab(" + std::to_string(code) + "," + std::to_string(flags) + "," + trigger + ")");
                     }};
    VoicePage voicePage{[this](const std::string& script) { page.add(script); }, [this] { return windowExists; },
                        [this](const std::string& title, const std::string& message) {
                          keys.add("notify " + title + "|" + message);
                        },
                        nullptr};
    // Gives the key handling behind mvGoKey the same page as the watcher, so key scripts and
    // config scripts land in one recorder.
    startVoiceKeys(voicePage);
    bridge_ = bridge;
    page_ = voicePage;
    watcher = std::make_unique<VoiceWatcher>(hubState, channel, log, bridge, voicePage);
  }
  // Texts are passed at construction, so this replaces the watcher, reusing the callbacks SetUp
  // kept. Call it before the first poll.
  void useTexts(const VoiceTexts& texts) {
    watcher = std::make_unique<VoiceWatcher>(hubState, channel, log, bridge_, page_, texts);
  }
  // Without this, a key set by one test would still be held or swallowed in the next one run in
  // the same process.
  void TearDown() override { withVoiceHold([](voicekey::Hold& h) { h.Set(std::nullopt, 0); }); }

  // The ASSERT returns from this helper only; the calling test is marked failed but goes on.
  void ctl(const std::vector<std::string>& args) { ASSERT_EQ(mvtest::devhubCtl(kBin, state, args), 0); }

  // The voice reports the hub received since the last call, as "state|detail".
  std::vector<std::string> reports() {
    std::vector<std::string> out;
    std::ifstream in(state + "/journal.jsonl");
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
      auto entry = nlohmann::json::parse(line);
      // The order of the two conditions matters: n counts voice reports alone, not other journal
      // entries. With seenReports_ at 1, the first report is skipped and the second returned.
      if (entry["op"] != "voice.report" || n++ < seenReports_) continue;
      EXPECT_EQ(entry["args"]["app"], "menubar");
      out.push_back(entry["args"]["state"].get<std::string>() + "|" + entry["args"]["detail"].get<std::string>());
    }
    seenReports_ += static_cast<int>(out.size());
    return out;
  }

  void pollAfter(std::chrono::seconds elapsed) {
    now += elapsed;
    watcher->poll(now);
  }

  // Page calls run on a thread of their own.
  std::vector<std::string> pageCalls(size_t atLeast) {
    mvtest::eventually([&] {
      std::lock_guard<std::mutex> lock(page.mu);
      return page.calls.size() >= atLeast;
    }, 5s);
    std::this_thread::sleep_for(50ms);
    return page.take();
  }

 private:
  int seenReports_ = 0;
  KeyBridge bridge_;
  VoicePage page_;
};

// The guard makes the script do nothing on a page without mvDesktopVoice. The settings as JSON and
// a closing bracket follow.
const std::string kConfigPrefix = "window.mvDesktopVoice && window.mvDesktopVoice.config(";

TEST_F(VoiceWatch, StatesReachTheHub) {
  ctl({"voice", "null", "null"});
  pollAfter(0s);
  EXPECT_EQ(reports(), std::vector<std::string>{"off|"});
  EXPECT_EQ(keys.take(), std::vector<std::string>{"stayAwake(off)"});
  EXPECT_TRUE(pageCalls(0).empty());  // no window: no config call

  pollAfter(10s);
  EXPECT_TRUE(reports().empty());
  windowExists = true;
  // 65 s after the first report, while the poll at 10 s was too early to repeat an unchanged
  // state.
  pollAfter(55s);
  EXPECT_EQ(reports(), std::vector<std::string>{"off|"});  // due again after 60 s
  auto calls = pageCalls(1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], kConfigPrefix + "{\"key\":null,\"wake\":null})");
  windowExists = false;
  keys.take();

  ctl({"voice", "{\"code\":\"NoSuchKey\"}"});
  pollAfter(3s);
  EXPECT_EQ(reports(), std::vector<std::string>{"unavailable|A Mac keyboard has no such key — choose another one."});
  // No grab and no start: an unknown key never reaches the key source.
  EXPECT_EQ(keys.take(), std::vector<std::string>{"stayAwake(off)"});

  // Permission missing: one prompt, one settings pane, one notification.
  ctl({"voice", "{\"code\":\"F5\"}"});
  startAnswer = KeySourceState::NotTrusted;
  pollAfter(3s);
  pollAfter(3s);
  // Two polls, one report: the state did not change and 60 s have not passed. The second poll
  // still asks the key source to start again, which is how a permission granted later is noticed.
  EXPECT_EQ(reports(), std::vector<std::string>{"needs-permission|"});
  // The key reaches the key source before it is asked to run.
  EXPECT_EQ(keys.take(), (std::vector<std::string>{"grab(96,0,F5)", "start", "trusted(prompt)", "openSettings",
                                                    "notify Mirravel needs your permission once|To use your shortcut key in every app: "
                                                    "System Settings → Privacy & Security → Accessibility → switch on "
                                                    "Mirravel.",
                                                    "stayAwake(on)",
                                                    "start", "stayAwake(on)"}));
  pageCalls(2);

  startAnswer = KeySourceState::Run;
  pollAfter(3s);
  startAnswer = KeySourceState::Refused;
  pollAfter(3s);
  EXPECT_EQ(reports(), (std::vector<std::string>{"ok|", std::string("unavailable|") + kRefused}));
  pageCalls(2);
}

// On Linux every state says what is true here; nothing speaks of macOS.
TEST_F(VoiceWatch, LinuxTextsOnAWaylandSession) {
  useTexts(linuxVoiceTexts(true));
  ctl({"voice", "{\"code\":\"Space\",\"ctrl\":true}"});
  struct Step {
    KeySourceState answer;
    std::string report;
  };
  const Step steps[] = {
      {.answer = KeySourceState::Waiting,
       .report = "needs-permission|Waiting for you to confirm the shortcut in your desktop's dialog."},
      {.answer = KeySourceState::NotTrusted,
       .report =
           "needs-permission|The shortcut has no key on your desktop: its request was turned down, or another app has "
           "the key. To use it, give “Hold to talk to Mirravel” a key in your desktop's keyboard shortcut settings."},
      {.answer = KeySourceState::Run, .report = "ok|"},
      {.answer = KeySourceState::Refused,
       .report =
           "unavailable|Your desktop doesn't offer global shortcuts to apps, so the key can't work in every app. You "
           "can bind it in your desktop's own keyboard settings instead: run “mirravel-desktop --voice down” when "
           "it's pressed and “mirravel-desktop --voice up” when it's released."},
  };
  // Every step changes the state, so each poll yields exactly one report.
  for (const Step& step : steps) {
    startAnswer = step.answer;
    pollAfter(3s);
    EXPECT_EQ(reports(), std::vector<std::string>{step.report});
  }
  std::vector<std::string> calls = keys.take();
  // Waiting and NotTrusted both report needs-permission, yet this notification comes once over all
  // the steps.
  EXPECT_EQ(std::count(calls.begin(), calls.end(),
                       "notify Mirravel's shortcut key is off|It has no key on your desktop: its request was turned "
                       "down, or another app has the key. To use your shortcut key in every app: your desktop's "
                       "keyboard shortcut settings → “Hold to talk to Mirravel” → choose a key."),
            1);
  // Four polls with the same key grab it once; only a changed key is grabbed again.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "grab(49,262144,CTRL+space)"), 1);

  ctl({"voice", "{\"code\":\"NoSuchKey\"}"});
  pollAfter(3s);
  EXPECT_EQ(reports(), std::vector<std::string>{
                           "unavailable|Mirravel can't use that key on this computer — choose another one."});
  // Both variants are checked, with and without the desktop's shortcuts. The space in "Mac "
  // catches wording like "A Mac keyboard".
  for (bool throughDesktop : {true, false}) {
    const VoiceTexts& t = linuxVoiceTexts(throughDesktop);
    for (const std::string* text : {&t.noSuchKey, &t.refused, &t.needsPermission, &t.waiting, &t.permissionTitle,
                                    &t.permissionMessage}) {
      EXPECT_EQ(text->find("macOS"), std::string::npos) << *text;
      EXPECT_EQ(text->find("Mac "), std::string::npos) << *text;
    }
  }
}

TEST_F(VoiceWatch, KeyChangeWhileHeldStopsThePage) {
  ctl({"voice", "{\"code\":\"Space\",\"ctrl\":true}"});
  pollAfter(0s);
  EXPECT_TRUE(mvGoKey(49, KeyKind::Down, false, kFlagControl));  // Ctrl+Space down: held
  ctl({"voice", "{\"code\":\"F5\"}"});
  pollAfter(3s);
  // Up to four scripts: a config for each of the two polls, plus the key's down and up. Only the
  // key scripts are compared below.
  auto calls = pageCalls(4);
  std::vector<std::string> keysCalls;
  for (const auto& c : calls) {
    if (c.rfind(kConfigPrefix, 0) != 0) keysCalls.push_back(c);
  }
  // No key-up was sent by the test: the "up" comes from the key change itself, and without it the
  // page would go on listening.
  EXPECT_EQ(keysCalls, (std::vector<std::string>{"window.mvDesktopVoice && window.mvDesktopVoice.key('down')",
                                                 "window.mvDesktopVoice && window.mvDesktopVoice.key('up')"}));
  std::string text = mvtest::readText(dir.file("menubar.log"));
  EXPECT_NE(text.find("] voice: the global key is {\"code\":\"Space\",\"ctrl\":true}\n"), std::string::npos) << text;
  EXPECT_NE(text.find("] voice: the global key is {\"code\":\"F5\"}\n"), std::string::npos) << text;
  EXPECT_FALSE(mvGoKey(49, KeyKind::Up, false, kFlagControl));  // the old key no longer swallowed
}

TEST_F(VoiceWatch, WakeWordAloneKeepsAwakeAndConfiguresThePage) {
  ctl({"voice", "null", "\"hey mirravel\""});
  pollAfter(0s);
  EXPECT_EQ(keys.take(), std::vector<std::string>{"stayAwake(on)"});
  // The config arrives although windowExists is false: a wake word needs the page, whereas with
  // neither key nor wake word and no window none is sent.
  auto calls = pageCalls(1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], kConfigPrefix + "{\"key\":null,\"wake\":\"hey mirravel\"})");
}

// Covers an unlinked computer and a garbled answer to voice.desktop. Even stayAwake(off), which a
// poll with empty settings does send, must be absent, so a failed read is not taken for "voice is
// off".
TEST_F(VoiceWatch, NothingHappensWhileUnlinkedOrTheHubFails) {
  ctl({"unlink"});
  pollAfter(0s);
  ctl({"link"});
  ctl({"fault", "voice.desktop", "garbage"});
  pollAfter(3s);
  EXPECT_TRUE(reports().empty());
  EXPECT_TRUE(keys.take().empty());
}

}  // namespace
}  // namespace mv
