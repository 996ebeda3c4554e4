/*
 * Feeds raw keyboard events to mvGoKey and checks both its answer for each event and the scripts
 * sent to the page. The fixture starts the voice keys with a callback that collects scripts, and
 * each test chooses the watched key through withVoiceHold. That hold lives outside the fixture, so
 * it is cleared after each test.
 */
#include "voicekey/voicekeys.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "support/processes.h"

namespace mv {
namespace {

using namespace std::chrono_literals;

// Guards scripts, which the callback fills while the test polls it.
std::mutex scriptsMu;
std::vector<std::string> scripts;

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
    // Clears what earlier tests collected, since the list is global.
    std::lock_guard<std::mutex> lock(scriptsMu);
    scripts.clear();
  }
  void TearDown() override {
    withVoiceHold([](voicekey::Hold& h) { h.Set(std::nullopt, 0); });
  }
};

// Shift and ctrl are bits that ModsOf reads; the caps lock bit lies outside its mask.
constexpr uint64_t kCtrl = 0x40000, kShift = 0x20000, kCaps = 0x10000;
const std::string kDown = "window.mvDesktopVoice && window.mvDesktopVoice.key('down')";
const std::string kUp = "window.mvDesktopVoice && window.mvDesktopVoice.key('up')";

TEST_F(GoKey, KindsAndFlagsReachTheHold) {
  struct Event {
    const char* what;
    uint32_t code;
    // 1 is a key press, 0 a release and 2 a change of a modifier key, whose direction has to come
    // from the flags.
    int32_t kind;
    uint64_t flags;
    bool swallow;
  };
  auto play = [](const std::vector<Event>& events) {
    for (const auto& e : events) EXPECT_EQ(mvGoKey(e.code, e.kind, false, e.flags), e.swallow) << e.what;
  };

  play({{"nothing watched: space", 49, 1, kCtrl, false}});
  withVoiceHold([](voicekey::Hold& h) { h.Set(voicekey::Key{"Space", true}, 49); });
  // Right control comes up here although the left one went down: its flags, now without ctrl, end
  // the hold. That stop is the first kUp, so the later release of space is not swallowed and sends
  // nothing.
  play({
      {"caps lock changes: no modifier name", 57, 2, kCaps, false},
      {"control down", 59, 2, kCtrl, false},
      {"space down", 49, 1, kCtrl, true},
      {"auto-repeat", 49, 1, kCtrl, true},
      {"shift down while held", 56, 2, kCtrl | kShift, false},
      {"shift up while held", 56, 2, kCtrl, false},
      {"right control up", 62, 2, 0, false},
      {"space up after", 49, 0, 0, false},
      {"space with control again", 49, 1, kCtrl, true},
      {"space up", 49, 0, kCtrl, true},
  });
  // The scripts may arrive after mvGoKey has returned, hence the wait. Two holds give four
  // scripts, a down and an up for each.
  ASSERT_TRUE(mvtest::eventually([] { return pageScripts().size() >= 4; }, 5s));
  EXPECT_EQ(pageScripts(), (std::vector<std::string>{kDown, kUp, kDown, kUp}));
}

}  // namespace
}  // namespace mv
