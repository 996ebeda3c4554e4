#include "base/pace.h"

#include <gtest/gtest.h>

namespace mv {
namespace {

using namespace std::chrono;
using Time = steady_clock::time_point;

Time at(milliseconds t) { return Time(duration_cast<steady_clock::duration>(t)); }

TEST(PacedEnd, EndsOnTheIntervalsGridWithinTheSlack) {
  struct Case {
    const char* what;
    milliseconds now, interval, slack, want;
  };
  const Case cases[] = {
      {"on the grid", 10000ms, 2000ms, 50ms, 12000ms},
      {"a poll's work after the grid: back onto it", 10003ms, 2000ms, 50ms, 12000ms},
      {"just before the grid: forward onto it", 11970ms, 2000ms, 50ms, 14000ms},
      {"far past a grid point: toward it by the slack", 10500ms, 2000ms, 50ms, 12450ms},
      {"nearer the next grid point: toward it by the slack", 11700ms, 2000ms, 50ms, 13750ms},
      {"half way: back", 11000ms, 2000ms, 50ms, 12950ms},
      {"another interval, its own grid", 5990ms, 3000ms, 50ms, 9000ms},
      {"a minute", 61000ms, 60000ms, 50ms, 120950ms},
      {"no slack: the plain interval", 10500ms, 2000ms, 0ms, 12500ms},
      {"no interval", 10500ms, 0ms, 50ms, 10500ms},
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
  Watcher watchers[] = {{2000ms, at(1000123ms)}, {2000ms, at(1001377ms)}, {3000ms, at(1002611ms)}};
  const milliseconds work = 4ms;
  const Time until = at(1090000ms);
  for (Watcher& w : watchers) {
    while (w.next < until) {
      const Time now = w.next + work;
      const Time end = pacedEnd(now, w.interval, 50ms);
      EXPECT_LE(end - (now + w.interval), 50ms);
      EXPECT_GE(end - (now + w.interval), -50ms);
      w.next = end;
    }
    EXPECT_EQ(w.next.time_since_epoch() % duration_cast<steady_clock::duration>(w.interval),
              steady_clock::duration::zero())
        << "a " << w.interval.count() << " ms watcher still off its grid";
  }
}

}  // namespace
}  // namespace mv
