// The watchers' sleeps. Each watcher keeps its own interval, but a sleep
// ends on that interval's grid of the monotonic clock (its whole multiples)
// when the grid is within kPaceSlack: the 2 s, 3 s, 10 s and 60 s watchers,
// each on its own thread, then wake at the same moments, and the process
// is woken fewer times for the same polls. A watcher off the grid moves
// onto it by at most kPaceSlack a sleep, so every sleep stays within that
// of its interval.
#pragma once

#include <chrono>

namespace mv {

inline constexpr std::chrono::milliseconds kPaceSlack{50};

// When a sleep of interval begun at now ends.
std::chrono::steady_clock::time_point pacedEnd(std::chrono::steady_clock::time_point now,
                                               std::chrono::milliseconds interval,
                                               std::chrono::milliseconds slack = kPaceSlack);

// When a sleep of interval begun now ends: pacedEnd, or with
// MV_BENCH_UNPACED=1 in the environment the plain interval, for the
// bench's before and after in one run.
std::chrono::steady_clock::time_point pacedDeadline(std::chrono::milliseconds interval);

// Sleeps until pacedDeadline(interval).
void pacedSleep(std::chrono::milliseconds interval);

}  // namespace mv
