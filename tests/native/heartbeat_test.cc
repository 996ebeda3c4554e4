// The portal's hold and its heartbeat as sequences of events at given
// times: what each event says to tell the key callback, and when the hold's
// silence would end it.
#include "native/keys/heartbeat.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace mv::native {
namespace {

using namespace std::chrono_literals;

// With repeat on, a hold's allowed silence is the repeat delay plus kMargin, 600 + 250 = 850 ms.
// kCeiling replaces that sum when repeats can't be counted on.
constexpr std::chrono::milliseconds kMargin = 250ms, kCeiling = 60000ms;
const KeyRepeat kRepeat{true, 600ms};  // a hold's silence: 850 ms
// The 600 ms delay has no effect here: a press at 0 gets the deadline 60000, not 850.
const KeyRepeat kRepeatOff{false, 600ms};

enum class Event { Press, Repeat, Release, Silence, End, Forget };

// The defaults describe an idle key: no up to tell, not held, no deadline. A row that names only
// its event therefore still checks all three.
struct Step {
  const char* what;
  int at;  // ms after the sequence's start
  Event event;
  bool up = false;              // tell the key's up
  bool held = false;            // afterwards
  std::optional<int> deadline = std::nullopt;  // ms after the start; none while not held
};

// Feeds the steps to one HoldHeartbeat in order, so each row depends on what the earlier ones left
// behind. Times are computed from start and passed in, with no sleeping, so a sequence of 66
// seconds runs at once.
void play(HoldHeartbeat& beat, KeyRepeat repeat, const std::vector<Step>& steps) {
  const HoldHeartbeat::TimePoint start = std::chrono::steady_clock::now();
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    const auto now = start + std::chrono::milliseconds(s.at);
    // press, repeat and forget return nothing, so up stays false for them; release, silence and
    // end report whether the key's up must be told.
    bool up = false;
    switch (s.event) {
      case Event::Press:
        beat.press(now, repeat);
        break;
      case Event::Repeat:
        beat.repeat(now);
        break;
      case Event::Release:
        up = beat.release();
        break;
      case Event::Silence:
        up = beat.silence(now);
        break;
      case Event::End:
        up = beat.end();
        break;
      case Event::Forget:
        beat.forget();
        break;
    }
    EXPECT_EQ(up, s.up);
    EXPECT_EQ(beat.held(), s.held);
    // Turned back into an offset from start to compare with the table. If only one side is empty
    // the comparison fails, so a deadline left over after a hold is caught too.
    std::optional<int> deadline;
    if (auto d = beat.deadline()) {
      deadline = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(*d - start).count());
    }
    EXPECT_EQ(deadline, s.deadline);
  }
}

// Each repeat moves the deadline to its own time plus 850 ms: the press at 100 gives 950, the
// repeat at 800 gives 1650. A timer firing at 1600, before 1700, changes nothing. The up is told
// once, at the first release; a second release and the late timer tell nothing.
TEST(HoldHeartbeat, RepeatsKeepAHoldUntilItsRelease) {
  HoldHeartbeat beat(kMargin, kCeiling);
  play(beat, kRepeat,
       {
           {.what = "a release without a press", .at = 0, .event = Event::Release},
           {.what = "a repeat without a press", .at = 10, .event = Event::Repeat},
           {.what = "press", .at = 100, .event = Event::Press, .held = true, .deadline = 950},
           {.what = "first repeat", .at = 800, .event = Event::Repeat, .held = true, .deadline = 1650},
           {.what = "next repeat", .at = 850, .event = Event::Repeat, .held = true, .deadline = 1700},
           {.what = "a timer before the deadline", .at = 1600, .event = Event::Silence, .held = true, .deadline = 1700},
           {.what = "release", .at = 1650, .event = Event::Release, .up = true},
           {.what = "a second release", .at = 1660, .event = Event::Release},
           {.what = "the timer after the release", .at = 1700, .event = Event::Silence},
       });
}

// Silence exactly at the deadline ends the hold: 700 + 850 = 1550. The release that comes
// afterwards tells no second up. The hold ended at 2850 saw no repeat, but a new press came before
// its release, so there is no proof the key was still down, and the press at 4000 still gets 850
// ms.
TEST(HoldHeartbeat, SilenceEndsAHoldWhoseReleaseNeverComes) {
  HoldHeartbeat beat(kMargin, kCeiling);
  play(beat, kRepeat,
       {
           {.what = "press", .at = 0, .event = Event::Press, .held = true, .deadline = 850},
           {.what = "repeat", .at = 700, .event = Event::Repeat, .held = true, .deadline = 1550},
           {.what = "silence at the deadline", .at = 1550, .event = Event::Silence, .up = true},
           {.what = "a late release", .at = 1600, .event = Event::Release},
           {.what = "the next press still counts on repeats", .at = 2000, .event = Event::Press, .held = true,
            .deadline = 2850},
           {.what = "silence before any repeat", .at = 2850, .event = Event::Silence, .up = true},
           {.what = "pressed again before that hold's release", .at = 3000, .event = Event::Press, .held = true,
            .deadline = 3850},
           {.what = "released", .at = 3100, .event = Event::Release, .up = true},
           {.what = "nothing was learned", .at = 4000, .event = Event::Press, .held = true, .deadline = 4850},
       });
}

// A release arriving after silence ended a hold without repeats shows that the key was down all
// along, so this desktop doesn't repeat. From then on presses get the ceiling instead of 850 ms:
// 3000 + 60000 = 63000. The timer at 4000 therefore leaves the hold alone, and what was learned
// lasts through the next release, as the press at 6000 shows.
TEST(HoldHeartbeat, ADesktopSeenNotToRepeatWaitsForTheReleaseUpToTheCeiling) {
  HoldHeartbeat beat(kMargin, kCeiling);
  play(beat, kRepeat,
       {
           {.what = "press", .at = 0, .event = Event::Press, .held = true, .deadline = 850},
           {.what = "silence with no repeat seen", .at = 850, .event = Event::Silence, .up = true},
           {.what = "then its release: it was held", .at = 2000, .event = Event::Release},
           {.what = "the next press waits for the ceiling", .at = 3000, .event = Event::Press, .held = true,
            .deadline = 63000},
           {.what = "past the repeat delay", .at = 4000, .event = Event::Silence, .held = true, .deadline = 63000},
           {.what = "released", .at = 5000, .event = Event::Release, .up = true},
           {.what = "and so on", .at = 6000, .event = Event::Press, .held = true, .deadline = 66000},
           {.what = "the ceiling", .at = 66000, .event = Event::Silence, .up = true},
       });
}

// A repeat that comes anyway restarts the ceiling from its own time, 100 + 60000 = 60100. Silence
// one millisecond earlier keeps the hold; at 60100 it ends it.
TEST(HoldHeartbeat, WithRepeatOffAHoldWaitsUpToTheCeiling) {
  HoldHeartbeat beat(kMargin, kCeiling);
  play(beat, kRepeatOff,
       {
           {.what = "press", .at = 0, .event = Event::Press, .held = true, .deadline = 60000},
           {.what = "a repeat all the same", .at = 100, .event = Event::Repeat, .held = true, .deadline = 60100},
           {.what = "before the ceiling", .at = 60099, .event = Event::Silence, .held = true, .deadline = 60100},
           {.what = "the ceiling", .at = 60100, .event = Event::Silence, .up = true},
       });
}

// end tells the up if a hold is on, while forget drops the hold without telling it; after either,
// a release tells nothing. The last press still gets 2000 + 850 = 2850, so a release following end
// or forget isn't taken as a sign that the desktop doesn't repeat.
TEST(HoldHeartbeat, EndedFromOutsideOrForgotten) {
  HoldHeartbeat beat(kMargin, kCeiling);
  play(beat, kRepeat,
       {
           {.what = "press", .at = 0, .event = Event::Press, .held = true, .deadline = 850},
           {.what = "the portal goes away", .at = 100, .event = Event::End, .up = true},
           {.what = "ended again", .at = 200, .event = Event::End},
           {.what = "its release never counts", .at = 300, .event = Event::Release},
           {.what = "press", .at = 1000, .event = Event::Press, .held = true, .deadline = 1850},
           {.what = "the key changes: no up", .at = 1100, .event = Event::Forget},
           {.what = "a release after it", .at = 1200, .event = Event::Release},
           {.what = "the timer after it", .at = 1850, .event = Event::Silence},
           {.what = "the desktop still repeats", .at = 2000, .event = Event::Press, .held = true, .deadline = 2850},
       });
}

}  // namespace
}  // namespace mv::native
