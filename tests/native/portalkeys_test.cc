// The Wayland key source against a stand-in portal on a private bus: every
// answer the portal may give becomes the state the watcher reports, and a
// hold reaches the key callback as one down and one up.
#include <gtest/gtest.h>

#include <mutex>

#include "base/appid.h"
#include "native/keys/portalbridge.h"
#include "native/keys/portalkeys.h"
#include "support/fake_portal.h"
#include "support/native_printers.h"
#include "support/temp_dir.h"
#include "voicekey/voicetexts.h"

namespace mv::native {
namespace {

using namespace std::chrono_literals;
using mvtest::FakePortal;
using mvtest::FakePortalSetup;
using mvtest::PortalAnswer;
using State = PortalKeys::State;

constexpr uint32_t kSpace = 49;
constexpr uint64_t kControl = kFlagControl;

std::mutex keysMu;
std::vector<std::string> keyCalls;  // guarded by keysMu

bool recordKey(uint32_t code, KeyKind kind, bool, uint64_t flags) {
  std::lock_guard<std::mutex> lock(keysMu);
  keyCalls.push_back((kind == KeyKind::Down ? "down " : kind == KeyKind::Up ? "up " : "? ") + std::to_string(code) + " " +
                     std::to_string(flags));
  return false;
}

std::vector<std::string> takeKeys() {
  std::lock_guard<std::mutex> lock(keysMu);
  return std::exchange(keyCalls, {});
}

// Short deadlines, so "never" and "late" are seen in a test's time.
const PortalDeadlines kDeadlines{300ms, 300ms};
// A repeat delay no test reaches, where a test holds the key without repeats.
const KeyRepeat kSlowRepeat{true, 10s};

class PortalKeysTest : public ::testing::Test {
 protected:
  mvtest::TempDir dir;
  mvtest::PrivateBus bus{dir.path()};

  void SetUp() override {
    ASSERT_TRUE(bus.ready()) << "dbus-daemon did not start";
    takeKeys();
  }

  std::unique_ptr<PortalKeys> keysOn(const std::string& trigger = "CTRL+space",
                                     PortalDeadlines deadlines = kDeadlines, KeyRepeat repeat = kSlowRepeat) {
    auto keys = std::make_unique<PortalKeys>(bus.address(), deadlines, [repeat] { return repeat; });
    keys->setGoKey(recordKey);
    keys->bind(kSpace, kControl, trigger);
    return keys;
  }

  // Waits for an answer past every deadline.
  static State settled(PortalKeys& keys) { return keys.state(3s); }

  // The key calls that arrive: at least expected of them, then any more
  // that come within a moment.
  static std::vector<std::string> keysAfter(size_t expected) {
    mvtest::eventually(
        [&] {
          std::lock_guard<std::mutex> lock(keysMu);
          return keyCalls.size() >= expected;
        },
        3s);
    std::this_thread::sleep_for(300ms);
    return takeKeys();
  }
};

TEST_F(PortalKeysTest, EachAnswerBecomesAState) {
  struct Case {
    const char* name;
    FakePortalSetup setup;
    bool portalRuns;
    State want;
  };
  const Case cases[] = {
      {.name = "bound, handle as a string", .setup = {}, .portalRuns = true, .want = State::Bound},
      {.name = "bound, handle as an object path", .setup = {.handleAsString = false}, .portalRuns = true,
       .want = State::Bound},
      {.name = "no portal on the bus", .setup = {}, .portalRuns = false, .want = State::Unavailable},
      {.name = "portal without global shortcuts", .setup = {.hasInterface = false}, .portalRuns = true,
       .want = State::Unavailable},
      {.name = "session refused (2)", .setup = {.session = PortalAnswer::Failed}, .portalRuns = true,
       .want = State::Unavailable},
      {.name = "session never answered", .setup = {.session = PortalAnswer::Never}, .portalRuns = true,
       .want = State::Unavailable},
      {.name = "session answered after the deadline", .setup = {.session = PortalAnswer::Late}, .portalRuns = true,
       .want = State::Unavailable},
      {.name = "session handle malformed", .setup = {.session = PortalAnswer::Malformed}, .portalRuns = true,
       .want = State::Unavailable},
      {.name = "person declined the bind dialog (1)", .setup = {.bind = PortalAnswer::Declined},
       .portalRuns = true, .want = State::Declined},
      {.name = "bind failed (2)", .setup = {.bind = PortalAnswer::Failed}, .portalRuns = true,
       .want = State::Unavailable},
      {.name = "bind never answered", .setup = {.bind = PortalAnswer::Never}, .portalRuns = true,
       .want = State::Unavailable},
      {.name = "bind answered after the deadline", .setup = {.bind = PortalAnswer::Late}, .portalRuns = true,
       .want = State::Unavailable},
      {.name = "bind answer malformed", .setup = {.bind = PortalAnswer::Malformed}, .portalRuns = true,
       .want = State::Unavailable},
      {.name = "bound, answered 2 with the shortcut in the results (GNOME 48)",
       .setup = {.bind = PortalAnswer::BoundAs2}, .portalRuns = true, .want = State::Bound},
      {.name = "answered 0 with nothing bound", .setup = {.bind = PortalAnswer::NothingBound}, .portalRuns = true,
       .want = State::Declined},
      {.name = "portal before 1.19, no host registry", .setup = {.hasRegistry = false}, .portalRuns = true,
       .want = State::Bound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePortal portal(bus.address(), c.setup);
    if (c.portalRuns) {
      ASSERT_TRUE(portal.own());
    }
    auto keys = keysOn();
    EXPECT_EQ(settled(*keys), c.want);
    // A late answer, once it comes, changes nothing.
    std::this_thread::sleep_for(c.setup.late + 100ms);
    EXPECT_EQ(keys->state(0ms), c.want);
    if (c.want == State::Bound) {
      // Both calls name the shortcut: some desktops bind only what CreateSession names.
      FakePortal::Seen seen = portal.seen();
      EXPECT_EQ(seen.sessionTrigger, "CTRL+space");
      EXPECT_EQ(seen.bindTrigger, "CTRL+space");
      if (c.setup.hasRegistry) {
        EXPECT_EQ(seen.registeredApp, mv::kAppId);
        EXPECT_TRUE(seen.registeredFirst);
      }
    }
    keys.reset();
    if (c.portalRuns) portal.disown();
  }
}

// A desktop that keeps our key (KDE) opens its settings at every bind, so a
// key it keeps and that works is taken without one; one that is not active
// is the person's to settle.
TEST_F(PortalKeysTest, WhatTheDesktopKeepsDecidesWhetherToBind) {
  using mvtest::KdeKey;
  struct Case {
    const char* name;
    FakePortalSetup setup;
    int binds;
    State want;
    const char* component;  // asked of KDE's daemon; "" none
  };
  const Case cases[] = {
      {.name = "nothing kept: the first bind", .setup = {}, .binds = 1, .want = State::Bound, .component = ""},
      {.name = "kept with an active key: no bind", .setup = {.stored = "Ctrl+Space", .kde = KdeKey::Active},
       .binds = 0, .want = State::Bound, .component = mv::kAppId},
      {.name = "kept, no daemon to ask: no bind", .setup = {.stored = "Ctrl+Space"}, .binds = 0,
       .want = State::Bound, .component = ""},
      {.name = "kept without an active key: bound again for the person to settle",
       .setup = {.stored = "Ctrl+Space", .kde = KdeKey::Inactive}, .binds = 1, .want = State::Declined,
       .component = mv::kAppId},
      {.name = "first bind, the key taken by another application", .setup = {.kde = KdeKey::Inactive}, .binds = 1,
       .want = State::Declined, .component = mv::kAppId},
      {.name = "first bind, the daemon does not know our action", .setup = {.kde = KdeKey::Unknown}, .binds = 1,
       .want = State::Bound, .component = mv::kAppId},
      {.name = "a portal that cannot list: bound", .setup = {.canList = false, .stored = "Ctrl+Space"}, .binds = 1,
       .want = State::Bound, .component = ""},
      {.name = "no application id taken: the session's token names the component",
       .setup = {.hasRegistry = false, .kde = KdeKey::Active}, .binds = 1, .want = State::Bound,
       .component = "token_mirravel1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePortal portal(bus.address(), c.setup);
    ASSERT_TRUE(portal.own());
    auto keys = keysOn();
    EXPECT_EQ(settled(*keys), c.want);
    FakePortal::Seen seen = portal.seen();
    EXPECT_EQ(seen.lists, c.setup.canList ? 1 : 0);
    EXPECT_EQ(seen.binds, c.binds);
    EXPECT_EQ(seen.kdeComponent, c.component);
    keys.reset();
    portal.disown();
  }
}

TEST_F(PortalKeysTest, OneDownAndOneUpPerHold) {
  FakePortal portal(bus.address(), {});
  ASSERT_TRUE(portal.own());
  auto keys = keysOn();
  ASSERT_EQ(settled(*keys), State::Bound);

  portal.deactivated();  // a release without a press
  EXPECT_TRUE(keysAfter(0).empty());

  // The desktop repeats Activated while the key is held.
  portal.activated();
  portal.activated();
  portal.activated();
  portal.deactivated();
  portal.deactivated();
  EXPECT_EQ(keysAfter(2), (std::vector<std::string>{"down 49 262144", "up 49 262144"}));

  // Another shortcut, or another session, is not ours.
  portal.activated("something-else");
  portal.activatedElsewhere();
  EXPECT_TRUE(keysAfter(0).empty());
}

// GNOME sends no Deactivated when Ctrl goes up before Space; its repeated
// Activated are the hold's heartbeat.
TEST_F(PortalKeysTest, AHoldWhoseReleaseNeverComesEndsWhenItsHeartbeatStops) {
  FakePortal portal(bus.address(), {});
  ASSERT_TRUE(portal.own());
  const KeyRepeat repeat{true, 200ms};
  const PortalDeadlines deadlines{300ms, 300ms, 100ms, 1500ms};
  const auto silence = repeat.delay + deadlines.repeatMargin;  // 300 ms
  auto keys = keysOn("CTRL+space", deadlines, repeat);
  ASSERT_EQ(settled(*keys), State::Bound);

  // Repeats every 50 ms for 800 ms keep the hold; their end ends it.
  portal.activated();
  auto until = std::chrono::steady_clock::now() + 800ms;
  while (std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(50ms);
    portal.activated();
  }
  EXPECT_EQ(takeKeys(), std::vector<std::string>{"down 49 262144"});
  auto stopped = std::chrono::steady_clock::now();
  EXPECT_EQ(keysAfter(1), std::vector<std::string>{"up 49 262144"});
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, silence + 300ms + 500ms);  // keysAfter's wait, and slack

  // A press released before its first repeat, with no release sent.
  portal.activated();
  EXPECT_EQ(keysAfter(2), (std::vector<std::string>{"down 49 262144", "up 49 262144"}));
  // The next hold is a hold of its own.
  portal.activated();
  portal.deactivated();
  EXPECT_EQ(keysAfter(2), (std::vector<std::string>{"down 49 262144", "up 49 262144"}));

  // A portal that goes away ends the hold once; its silence adds nothing.
  portal.activated();
  ASSERT_TRUE(mvtest::eventually(
      [&] {
        std::lock_guard<std::mutex> lock(keysMu);
        return !keyCalls.empty();
      },
      3s));
  portal.disown();
  std::this_thread::sleep_for(silence);
  EXPECT_EQ(keysAfter(2), (std::vector<std::string>{"down 49 262144", "up 49 262144"}));
}

TEST_F(PortalKeysTest, WithoutRepeatsAHoldWaitsForItsReleaseUpToTheCeiling) {
  struct Case {
    const char* name;
    KeyRepeat repeat;
    bool learn;  // first a hold that shows the desktop does not repeat Activated
  };
  const Case cases[] = {
      {.name = "key repeat off", .repeat = {false, 200ms}, .learn = false},
      {.name = "a desktop seen not to repeat Activated", .repeat = {true, 200ms}, .learn = true},
  };
  const PortalDeadlines deadlines{300ms, 300ms, 100ms, 1200ms};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePortal portal(bus.address(), {});
    ASSERT_TRUE(portal.own());
    auto keys = keysOn("CTRL+space", deadlines, c.repeat);
    ASSERT_EQ(settled(*keys), State::Bound);
    if (c.learn) {
      // Held without a repeat past the delay: ended, then its release comes.
      portal.activated();
      EXPECT_EQ(keysAfter(2), (std::vector<std::string>{"down 49 262144", "up 49 262144"}));
      portal.deactivated();
      EXPECT_TRUE(keysAfter(0).empty());
    }
    portal.activated();
    // Well past delay and margin (300 ms), short of the ceiling.
    std::this_thread::sleep_for(deadlines.holdCeiling - 200ms);
    EXPECT_EQ(takeKeys(), std::vector<std::string>{"down 49 262144"});
    EXPECT_EQ(keysAfter(1), std::vector<std::string>{"up 49 262144"});
    keys.reset();
    portal.disown();
  }
}

TEST_F(PortalKeysTest, ANewKeyClosesTheSessionAndBindsAnew) {
  FakePortal portal(bus.address(), {});
  ASSERT_TRUE(portal.own());
  auto keys = keysOn("F5");
  ASSERT_EQ(settled(*keys), State::Bound);
  portal.activated();
  EXPECT_EQ(keysAfter(1), std::vector<std::string>{"down 49 262144"});

  keys->bind(kSpace, kControl, "CTRL+space");
  ASSERT_EQ(settled(*keys), State::Bound);
  FakePortal::Seen seen = portal.seen();
  EXPECT_EQ(seen.sessions, 2);
  EXPECT_EQ(seen.closes, 1);
  EXPECT_EQ(seen.bindTrigger, "CTRL+space");
  // The hold logic ended the old hold itself; the new session starts released.
  portal.deactivated();
  EXPECT_TRUE(keysAfter(0).empty());
  portal.activated();
  EXPECT_EQ(keysAfter(1), std::vector<std::string>{"down 49 262144"});
}

TEST_F(PortalKeysTest, APortalThatGoesAwayAndComesBackIsBoundAgain) {
  FakePortal portal(bus.address(), {});
  ASSERT_TRUE(portal.own());
  auto keys = keysOn();
  ASSERT_EQ(settled(*keys), State::Bound);
  portal.activated();
  EXPECT_EQ(keysAfter(1), std::vector<std::string>{"down 49 262144"});

  portal.disown();
  // The hold it started ends with it.
  EXPECT_TRUE(mvtest::eventually([&] { return keys->state(0ms) == State::Unavailable; }, 3s));
  EXPECT_EQ(keysAfter(1), std::vector<std::string>{"up 49 262144"});

  ASSERT_TRUE(portal.own());
  EXPECT_TRUE(mvtest::eventually([&] { return keys->state(0ms) == State::Bound; }, 3s));
  EXPECT_EQ(portal.seen().sessions, 2);
  portal.activated();
  EXPECT_EQ(keysAfter(1), std::vector<std::string>{"down 49 262144"});
}

TEST_F(PortalKeysTest, ShortcutsChangedInTheDesktopsSettingsIsFollowed) {
  FakePortal portal(bus.address(), {.bind = PortalAnswer::Declined});
  ASSERT_TRUE(portal.own());
  auto keys = keysOn();
  ASSERT_EQ(settled(*keys), State::Declined);
  portal.shortcutsChanged("Ctrl+Alt+M");  // the person chose a key after all
  EXPECT_TRUE(mvtest::eventually([&] { return keys->state(0ms) == State::Bound; }, 3s));
  portal.shortcutsChanged("");  // and took it away again
  EXPECT_TRUE(mvtest::eventually([&] { return keys->state(0ms) == State::Declined; }, 3s));
}

TEST_F(PortalKeysTest, ASessionTheDesktopClosesIsBoundOnceMore) {
  FakePortal portal(bus.address(), {});
  ASSERT_TRUE(portal.own());
  auto keys = keysOn("CTRL+space", {3s, 3s});  // no deadline is tested here
  ASSERT_EQ(settled(*keys), State::Bound);
  portal.activated();
  EXPECT_EQ(keysAfter(1), std::vector<std::string>{"down 49 262144"});

  // No Deactivated follows a closed session: the hold ends with it.
  portal.closeSession();
  EXPECT_EQ(keysAfter(1), std::vector<std::string>{"up 49 262144"});
  EXPECT_TRUE(mvtest::eventually([&] { return portal.seen().sessions == 2; }, 3s));
  EXPECT_EQ(settled(*keys), State::Bound);
  portal.activated();
  portal.deactivated();
  EXPECT_EQ(keysAfter(2), (std::vector<std::string>{"down 49 262144", "up 49 262144"}));

  // The hold showed the binding works, so a later close is bound once more
  // too; closed again before the key worked, it is not asked again.
  portal.closeSession();
  EXPECT_TRUE(mvtest::eventually([&] { return portal.seen().sessions == 3; }, 3s));
  EXPECT_EQ(settled(*keys), State::Bound);
  portal.closeSession();
  EXPECT_TRUE(mvtest::eventually([&] { return keys->state(0ms) == State::Unavailable; }, 3s));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(portal.seen().sessions, 3);

  // A new key is a new start.
  keys->bind(kSpace, kControl, "CTRL+space");
  EXPECT_EQ(settled(*keys), State::Bound);
  EXPECT_EQ(portal.seen().sessions, 4);
}

TEST_F(PortalKeysTest, AnUnansweredPortalNeverHoldsTheCallerUp) {
  FakePortal portal(bus.address(), {.bind = PortalAnswer::Never});
  ASSERT_TRUE(portal.own());
  auto keys = keysOn();
  auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(keys->state(50ms), State::Waiting);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
}

// Once the person has turned the desktop's request down, the notification
// must lead them to the shortcut by the name their desktop lists it under.
TEST(PortalTexts, TheNotificationNamesTheShortcutAsTheDesktopShowsIt) {
  const VoiceTexts& texts = linuxVoiceTexts(true);
  EXPECT_NE(texts.permissionMessage.find(std::string("“") + kShortcutDescription + "”"), std::string::npos)
      << texts.permissionMessage;
  EXPECT_NE(texts.needsPermission.find(std::string("“") + kShortcutDescription + "”"), std::string::npos)
      << texts.needsPermission;
}

TEST(KeyRepeatSettings, KdesKeyboardSettings) {
  struct Case {
    const char* text;
    bool on;
    int delayMs;
  };
  const Case cases[] = {
      {.text = "[Keyboard]\nKeyRepeat=repeat\nRepeatDelay=400\nRepeatRate=30\n", .on = true, .delayMs = 400},
      {.text = "[Keyboard]\nKeyRepeat=nothing\n", .on = false, .delayMs = 600},
      {.text = "[Keyboard]\nKeyRepeat=accent\nRepeatDelay=abc\n", .on = true, .delayMs = 600},
      {.text = "[Keyboard]\nRepeatDelay=900000\n", .on = true,
       .delayMs = 600},  // no delay anyone chose: the default
      {.text = "[Mouse]\ncursorTheme=breeze\n", .on = true, .delayMs = 600},
      {.text = "not a key file", .on = true, .delayMs = 600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    KeyRepeat repeat = kdeKeyRepeat(c.text);
    EXPECT_EQ(repeat.on, c.on);
    EXPECT_EQ(repeat.delay.count(), c.delayMs);
  }
}

TEST(ShortcutSettings, TheDesktopsOwnSettings) {
  EXPECT_EQ(shortcutSettingsCommand("KDE"), (std::vector<std::string>{"systemsettings", "kcm_keys"}));
  EXPECT_EQ(shortcutSettingsCommand("ubuntu:GNOME"), (std::vector<std::string>{"gnome-control-center", "keyboard"}));
  EXPECT_TRUE(shortcutSettingsCommand("sway").empty());
  EXPECT_TRUE(shortcutSettingsCommand("").empty());
}

}  // namespace
}  // namespace mv::native
