/*
 * Plays scripted key events into mvGoKey and checks both whether each one is swallowed and which
 * scripts reach the page. The fixture starts the voice keys with a callback that appends each
 * script to a shared list under a mutex. The test then sets the watched key through withVoiceHold,
 * sends the events in order and polls for the scripts.
 */
#include "voicekey/voicekeys.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "support/processes.h"

namespace mv {
namespace {

using namespace std::chrono_literals;

std::mutex scriptsMu;
std::vector<std::string> scripts;

// Returns a copy, so the caller compares it without holding the lock.
std::vector<std::string> pageScripts() {
  std::lock_guard<std::mutex> lock(scriptsMu);
  return scripts;
}

class GoKey : public ::testing::Test {
 protected:
  void SetUp() override {
    startVoiceKeys({[](const std::string& s) {
                      std::lock_guard<std::mutex> lock(scriptsMu);
                      scripts.push_back(s);
                    },
                    [] { return false; }, nullptr, nullptr});
    // Emptied after the start, so a test counts only its own scripts.
    std::lock_guard<std::mutex> lock(scriptsMu);
    scripts.clear();
  }
  void TearDown() override {
    // The hold outlives the fixture, so the watched key is taken off again.
    withVoiceHold([](voicekey::Hold& h) { h.Set(std::nullopt, 0); });
  }
};

constexpr uint64_t kCtrl = kFlagControl, kShift = kFlagShift, kCaps = kFlagCapsLock;
const std::string kDown = "window.mvDesktopVoice && window.mvDesktopVoice.key('down')";
const std::string kUp = "window.mvDesktopVoice && window.mvDesktopVoice.key('up')";

TEST_F(GoKey, KindsAndFlagsReachTheHold) {
  struct Event {
    const char* what;
    uint32_t code;
    KeyKind kind;
    uint64_t flags;
    bool swallow;
  };
  auto play = [](const std::vector<Event>& events) {
    for (const auto& e : events) EXPECT_EQ(mvGoKey(e.code, e.kind, false, e.flags), e.swallow) << e.what;
  };

  play({{"nothing watched: space", 49, KeyKind::Down, kCtrl, false}});
  withVoiceHold([](voicekey::Hold& h) { h.Set(voicekey::Key{"Space", true}, 49); });
  // Order matters, as each event meets the state the earlier ones left. Once control is released,
  // the space up passes through; with control still held it is swallowed. The auto-repeat and the
  // shift changes add no script.
  play({
      {"caps lock changes: no modifier name", 57, KeyKind::Modifiers, kCaps, false},
      {"control down", 59, KeyKind::Modifiers, kCtrl, false},
      {"space down", 49, KeyKind::Down, kCtrl, true},
      {"auto-repeat", 49, KeyKind::Down, kCtrl, true},
      {"shift down while held", 56, KeyKind::Modifiers, kCtrl | kShift, false},
      {"shift up while held", 56, KeyKind::Modifiers, kCtrl, false},
      {"right control up", 62, KeyKind::Modifiers, 0, false},
      {"space up after", 49, KeyKind::Up, 0, false},
      {"space with control again", 49, KeyKind::Down, kCtrl, true},
      {"space up", 49, KeyKind::Up, kCtrl, true},
  });
  ASSERT_TRUE(mvtest::eventually([] { return pageScripts().size() >= 4; }, 5s));
  EXPECT_EQ(pageScripts(), (std::vector<std::string>{kDown, kUp, kDown, kUp}));
}

}  // namespace
}  // namespace mv
