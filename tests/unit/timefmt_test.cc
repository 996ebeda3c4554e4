/*
 * Checks formatRfc3339 and parseRfc3339 against instants given as Unix seconds: formatting must
 * give UTC with whole seconds, and parsing must give either the exact WallTime or nullopt.
 */
#include "base/timefmt.h"

#include <gtest/gtest.h>

namespace mv {
namespace {

using namespace std::chrono;

TEST(Rfc3339, FormatsUtcWithoutFraction) {
  // The 999 ms must be cut off, not rounded: rounding would print 08:05:10Z.
  WallTime t = WallTime(seconds(1738310709) + milliseconds(999));
  EXPECT_EQ(formatRfc3339(t), "2025-01-31T08:05:09Z");
}

TEST(Rfc3339, Parses) {
  const WallTime base = WallTime(seconds(1738310709));  // 2025-01-31T08:05:09Z
  struct Case {
    const char* text;
    // nullopt means the text must be refused. That differs from the 1970 row, where zero seconds
    // is a valid result.
    std::optional<WallTime> want;
  };
  // An offset is subtracted to reach UTC: 10:05:09+02:00 and 03:35:09-04:30 both give 08:05:09Z.
  // February 29 is accepted for 2024, a leap year, and refused for 2025.
  const Case cases[] = {
      {.text = "2025-01-31T08:05:09Z", .want = base},
      {.text = "2025-01-31t08:05:09z", .want = base},
      {.text = "2025-01-31T08:05:09.5Z", .want = base + milliseconds(500)},
      {.text = "2025-01-31T08:05:09.123456789Z", .want = base + nanoseconds(123456789)},
      {.text = "2025-01-31T10:05:09+02:00", .want = base},
      {.text = "2025-01-31T03:35:09-04:30", .want = base},
      {.text = "2024-02-29T00:00:00Z", .want = WallTime(seconds(1709164800))},
      {.text = "1970-01-01T00:00:00Z", .want = WallTime(seconds(0))},
      {.text = "2025-02-29T00:00:00Z", .want = std::nullopt},
      {.text = "2025-01-31 08:05:09Z", .want = std::nullopt},
      {.text = "2025-01-31T08:05:09", .want = std::nullopt},
      {.text = "2025-01-31T08:05:09.Z", .want = std::nullopt},
      {.text = "2025-01-31T24:00:00Z", .want = std::nullopt},
      {.text = "2025-13-01T00:00:00Z", .want = std::nullopt},
      {.text = "2025-01-31T08:05:09+0200", .want = std::nullopt},
      {.text = "2025-01-31T08:05:09Zjunk", .want = std::nullopt},
      {.text = "yesterday", .want = std::nullopt},
      {.text = "", .want = std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseRfc3339(c.text), c.want);
  }
}

}  // namespace
}  // namespace mv
