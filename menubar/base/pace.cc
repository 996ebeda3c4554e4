/*
 * Works out when a paced sleep ends. pacedSleep asks pacedDeadline, which reads the clock and
 * passes it to pacedEnd, a calculation that depends on its arguments alone.
 */
#include "base/pace.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace mv {

std::chrono::steady_clock::time_point pacedEnd(std::chrono::steady_clock::time_point now,
                                               std::chrono::milliseconds interval,
                                               std::chrono::milliseconds slack) {
  using std::chrono::steady_clock;
  const steady_clock::time_point plain = now + interval;
  const auto step = std::chrono::duration_cast<steady_clock::duration>(interval);
  // Without a positive step there is no grid, and the remainder below would divide by zero.
  if (step.count() <= 0) return plain;
  // For a 2000 ms interval, a plain end at 12030 ms is 30 past the grid and moves back to 12000;
  // one at 12700 moves back only the 50 ms slack, to 12650.
  const steady_clock::duration past = plain.time_since_epoch() % step;  // since the grid point before
  if (past.count() == 0) return plain;
  const auto limit = std::chrono::duration_cast<steady_clock::duration>(slack);
  // Toward the nearer grid point, by no more than the slack.
  if (past <= step - past) return plain - std::min(past, limit);
  return plain + std::min(step - past, limit);
}

std::chrono::steady_clock::time_point pacedDeadline(std::chrono::milliseconds interval) {
  // Read once, at the first call; later changes to the environment have no effect.
  static const bool plain = [] {
    const char* v = std::getenv("MV_BENCH_UNPACED");
    return v && std::strcmp(v, "1") == 0;
  }();
  const auto now = std::chrono::steady_clock::now();
  return plain ? now + interval : pacedEnd(now, interval);
}

void pacedSleep(std::chrono::milliseconds interval) { std::this_thread::sleep_until(pacedDeadline(interval)); }

}  // namespace mv
