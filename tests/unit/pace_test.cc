/*
 * Checks pacedEnd, which picks the end of a sleep by taking the current time plus the interval and
 * moving it toward the nearest multiple of the interval, by no more than the slack. One test fixes
 * single results; the other feeds each result back in as the next start. Times are made up through
 * at(), so nothing sleeps or depends on the real clock.
 */
#include "base/pace.h"

#include <gtest/gtest.h>

namespace mv {
namespace {

using namespace std::chrono;
using Time = steady_clock::time_point;

// Counts from the clock's epoch, where the grids start too, so a time in the tables is on the grid
// when it divides evenly by the interval.
Time at(milliseconds t) { return Time(duration_cast<steady_clock::duration>(t)); }

// At 10500 with a 2000 interval the plain end is 12500. The nearest multiple is 12000, 500 away,
// so the slack of 50 gives 12450. From 11000 the plain end 13000 lies midway, and the tie goes
// back to 12950.
TEST(PacedEnd, EndsOnTheIntervalsGridWithinTheSlack) {
  struct Case {
    const char* what;
    milliseconds now, interval, slack, want;
  };
  const Case cases[] = {
      {.what = "on the grid", .now = 10000ms, .interval = 2000ms, .slack = 50ms, .want = 12000ms},
      {.what = "a poll's work after the grid: back onto it", .now = 10003ms, .interval = 2000ms, .slack = 50ms,
       .want = 12000ms},
      {.what = "just before the grid: forward onto it", .now = 11970ms, .interval = 2000ms, .slack = 50ms,
       .want = 14000ms},
      {.what = "far past a grid point: toward it by the slack", .now = 10500ms, .interval = 2000ms, .slack = 50ms,
       .want = 12450ms},
      {.what = "nearer the next grid point: toward it by the slack", .now = 11700ms, .interval = 2000ms,
       .slack = 50ms, .want = 13750ms},
      {.what = "half way: back", .now = 11000ms, .interval = 2000ms, .slack = 50ms, .want = 12950ms},
      {.what = "another interval, its own grid", .now = 5990ms, .interval = 3000ms, .slack = 50ms, .want = 9000ms},
      {.what = "a minute", .now = 61000ms, .interval = 60000ms, .slack = 50ms, .want = 120950ms},
      {.what = "no slack: the plain interval", .now = 10500ms, .interval = 2000ms, .slack = 0ms, .want = 12500ms},
      {.what = "no interval", .now = 10500ms, .interval = 0ms, .slack = 50ms, .want = 10500ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(pacedEnd(at(c.now), c.interval, c.slack), at(c.want));
  }
}

TEST(PacedEnd, WatchersOfDifferentPhasesComeToWakeTogether) {
  // Two 2 s watchers and a 3 s one started at odd moments, each taking a
  // few milliseconds a poll: within a minute and a half they wake on the
  // shared grid, and every sleep stays within the slack of its interval.
  struct Watcher {
    milliseconds interval;
    Time next;
  };
  Watcher watchers[] = {
      {.interval = 2000ms, .next = at(1000123ms)},
      {.interval = 2000ms, .next = at(1001377ms)},
      {.interval = 3000ms, .next = at(1002611ms)}
  };
  const milliseconds work = 4ms;
  const Time until = at(1090000ms);
  for (Watcher& w : watchers) {
    // The first watcher starts 123 ms past its grid. Each round adds 4 ms of work and takes off up
    // to 50, so it is 77, then 31, then 0 past it.
    while (w.next < until) {
      const Time now = w.next + work;
      const Time end = pacedEnd(now, w.interval, 50ms);
      EXPECT_LE(end - (now + w.interval), 50ms);
      EXPECT_GE(end - (now + w.interval), -50ms);
      w.next = end;
    }
    // Being on the grid is enough to wake together: both 2 s watchers share every instant, and the
    // 3 s one meets them every 6 s.
    EXPECT_EQ(w.next.time_since_epoch() % duration_cast<steady_clock::duration>(w.interval),
              steady_clock::duration::zero())
        << "a " << w.interval.count() << " ms watcher still off its grid";
  }
}

}  // namespace
}  // namespace mv
