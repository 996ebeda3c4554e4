/*
 * Checks RFC 3339 conversion both ways: a wall time becomes UTC text in whole seconds, and text
 * becomes an exact instant or nothing.
 */
#include "base/timefmt.h"

#include <gtest/gtest.h>

namespace mv {
namespace {

using namespace std::chrono;

TEST(Rfc3339, FormatsUtcWithoutFraction) {
  // Rounding 999 ms would give 08:05:10, so the expected 09 shows that the fraction is cut off.
  WallTime t = WallTime(seconds(1738310709) + milliseconds(999));
  EXPECT_EQ(formatRfc3339(t), "2025-01-31T08:05:09Z");
}

TEST(Rfc3339, Parses) {
  const WallTime base = WallTime(seconds(1738310709));  // 2025-01-31T08:05:09Z
  struct Case {
    const char* text;
    std::optional<WallTime> want;
  };
  // An offset is subtracted to reach UTC: 10:05:09 at +02:00 and 03:35:09 at -04:30 are both
  // 08:05:09Z. 29 February parses in leap year 2024 and is refused in 2025.
  const Case cases[] = {
      {"2025-01-31T08:05:09Z", base},
      {"2025-01-31t08:05:09z", base},
      {"2025-01-31T08:05:09.5Z", base + milliseconds(500)},
      {"2025-01-31T08:05:09.123456789Z", base + nanoseconds(123456789)},
      {"2025-01-31T10:05:09+02:00", base},
      {"2025-01-31T03:35:09-04:30", base},
      {"2024-02-29T00:00:00Z", WallTime(seconds(1709164800))},
      {"1970-01-01T00:00:00Z", WallTime(seconds(0))},
      {"2025-02-29T00:00:00Z", std::nullopt},
      {"2025-01-31 08:05:09Z", std::nullopt},
      {"2025-01-31T08:05:09", std::nullopt},
      {"2025-01-31T08:05:09.Z", std::nullopt},
      {"2025-01-31T24:00:00Z", std::nullopt},
      {"2025-13-01T00:00:00Z", std::nullopt},
      {"2025-01-31T08:05:09+0200", std::nullopt},
      {"2025-01-31T08:05:09Zjunk", std::nullopt},
      {"yesterday", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseRfc3339(c.text), c.want);
  }
}

}  // namespace
}  // namespace mv
