/*
 * Turns the system clock's present moment into UTC text, which the journal writers here use to
 * stamp entries.
 */
#include "clock_text.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace devhub {

std::string nowText() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  // The remainder keeps just the fraction: 1714564800123 ms since the epoch leaves 123.
  const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  const std::time_t seconds = system_clock::to_time_t(now);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(millis));
  return text;
}

}  // namespace devhub
