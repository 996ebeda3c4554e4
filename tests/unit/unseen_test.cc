#include "native/statusitem/unseen.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

// GNOME shows status items only through its extension; elsewhere the item
// falls back to the notification area or the desktop has a host of its own.
TEST(UnseenAdvice, OnlyWhereNoHostShowsTheItem) {
  using std::chrono::seconds;
  struct Case {
    const char* desktop;
    bool hostAbsent;
    seconds running;
    bool advice;
  };
  const Case cases[] = {
      {.desktop = "GNOME", .hostAbsent = true, .running = seconds(20), .advice = true},
      {.desktop = "ubuntu:GNOME", .hostAbsent = true, .running = seconds(20), .advice = true},
      {.desktop = "GNOME", .hostAbsent = false, .running = seconds(20), .advice = false},
      {.desktop = "GNOME", .hostAbsent = true, .running = seconds(5),
       .advice = false},  // the shell may still be loading it
      {.desktop = "XFCE", .hostAbsent = true, .running = seconds(20), .advice = false},
      {.desktop = "sway", .hostAbsent = true, .running = seconds(20), .advice = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.desktop);
    std::string advice = mv::native::unseenAdvice(c.desktop, c.hostAbsent, c.running);
    EXPECT_EQ(!advice.empty(), c.advice);
    if (c.advice) {
      EXPECT_NE(advice.find("AppIndicator"), std::string::npos) << advice;
    }
  }
}

}  // namespace
