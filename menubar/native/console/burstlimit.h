// At most a few of something within a span of time: what the page (or the
// process running it) may ask of the desktop in a burst.
//
// The bridge allows 3 opens or notifications a second ("page-burst"); each
// console window its pages 3 hand-overs in 10 s and 5 popups a minute.
#pragma once

#include <chrono>
#include <deque>

namespace mv::native {

class BurstLimit {
 public:
  using Clock = std::chrono::steady_clock;
  BurstLimit(size_t most, std::chrono::milliseconds span) : most_(most), span_(span) {}
  // Whether one more is allowed at now; an allowed one counts.
  bool allow(Clock::time_point now = Clock::now());

 private:
  size_t most_;
  std::chrono::milliseconds span_;
  std::deque<Clock::time_point> recent_;
};

}  // namespace mv::native
