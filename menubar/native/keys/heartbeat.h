// A hold of the portal's shortcut and its heartbeat. Desktops repeat
// Activated while the key is held: the first after a release is the press,
// the others its heartbeat, and a release needs a press. GNOME sends no
// Deactivated when Ctrl goes up before Space, so a hold also ends when its
// heartbeat stops.
//
// Pure: no GLib and no clock of its own. The caller passes the time of
// each event and arms a timer for deadline(); telling the key callback is
// the caller's too.
//
// A hold ends when no repeat came for the desktop's repeat delay plus 250 ms
// (keyrepeat); with repeat off, or once the desktop is seen not to repeat,
// at a ceiling of 60 s.
#pragma once

#include <chrono>
#include <optional>

#include "native/keys/keyrepeat.h"

namespace mv::native {

class HoldHeartbeat {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // repeatMargin: past the desktop's repeat delay, how long a held key may
  // stay silent. holdCeiling: the longest a hold waits for its release
  // where Activated does not repeat.
  HoldHeartbeat(std::chrono::milliseconds repeatMargin, std::chrono::milliseconds holdCeiling)
      : repeatMargin_(repeatMargin), holdCeiling_(holdCeiling) {}

  bool held() const { return held_; }
  // While held, when the hold's silence ends it.
  std::optional<TimePoint> deadline() const { return deadline_; }

  // The press (an Activated while not held), with the desktop's repeat as
  // read for it.
  void press(TimePoint now, KeyRepeat repeat);
  // A repeated Activated while held.
  void repeat(TimePoint now);
  // Deactivated: whether it ends a hold (the caller tells the key's up).
  bool release();
  // The timer for deadline() fired at now: whether the hold ended (tell
  // the up). Before the deadline nothing changes; arm again for the rest.
  bool silence(TimePoint now);
  // Ended from outside (the portal, its backend or the session went away):
  // whether a hold ended.
  bool end();
  // The key changed: the hold is dropped without an up, since the logic
  // ends its own hold when the key changes.
  void forget();

 private:
  void arm(TimePoint now);

  const std::chrono::milliseconds repeatMargin_, holdCeiling_;
  bool held_ = false;
  KeyRepeat holdRepeat_;  // read at the press
  std::optional<TimePoint> deadline_;
  int repeats_ = 0;             // Activated after the press, this hold
  bool cutShort_ = false;       // the last hold was ended by its silence, with no repeat seen
  bool desktopRepeats_ = true;  // false once a hold ended by silence turned out to be held
};

}  // namespace mv::native
