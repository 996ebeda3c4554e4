#include "native/keys/heartbeat.h"

namespace mv::native {

void HoldHeartbeat::press(TimePoint now, KeyRepeat repeat) {
  held_ = true;
  repeats_ = 0;
  cutShort_ = false;
  holdRepeat_ = repeat;
  arm(now);
}

void HoldHeartbeat::repeat(TimePoint now) {
  if (!held_) return;
  ++repeats_;
  arm(now);
}

bool HoldHeartbeat::release() {
  if (!held_) {
    // The release of a hold whose silence ended it, though it was held:
    // this desktop does not repeat Activated, so holds wait for their
    // release up to the ceiling from now on.
    if (cutShort_) desktopRepeats_ = false;
    cutShort_ = false;
    return false;
  }
  held_ = false;
  deadline_.reset();
  return true;
}

bool HoldHeartbeat::silence(TimePoint now) {
  if (!held_ || !deadline_ || now < *deadline_) return false;
  cutShort_ = repeats_ == 0;
  held_ = false;
  deadline_.reset();
  return true;
}

bool HoldHeartbeat::end() {
  deadline_.reset();
  if (!held_) return false;
  held_ = false;
  return true;
}

void HoldHeartbeat::forget() {
  held_ = false;
  deadline_.reset();
}

// Every gap is measured against the delay before the first repeat, the
// longest a held key stays silent.
void HoldHeartbeat::arm(TimePoint now) {
  auto limit = holdRepeat_.on && desktopRepeats_ ? holdRepeat_.delay + repeatMargin_ : holdCeiling_;
  deadline_ = now + limit;
}

}  // namespace mv::native
