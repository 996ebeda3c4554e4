#include "native/console/burstlimit.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace std::chrono_literals;

TEST(BurstLimit, BurstsBeyondAFewASecondAreDropped) {
  using Clock = mv::native::BurstLimit::Clock;
  mv::native::BurstLimit limit(3, 1s);
  Clock::time_point t0 = Clock::now();
  EXPECT_TRUE(limit.allow(t0));
  EXPECT_TRUE(limit.allow(t0 + 100ms));
  EXPECT_TRUE(limit.allow(t0 + 200ms));
  EXPECT_FALSE(limit.allow(t0 + 300ms));
  EXPECT_FALSE(limit.allow(t0 + 999ms));
  // A dropped one does not count: the first has aged out a second later.
  EXPECT_TRUE(limit.allow(t0 + 1000ms));
  EXPECT_FALSE(limit.allow(t0 + 1050ms));
  EXPECT_TRUE(limit.allow(t0 + 1100ms));
}

}  // namespace
