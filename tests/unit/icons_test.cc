// The status icons carried in the program, and which drawing a Linux panel gets.
#include <gtest/gtest.h>

#include "statusitem/icons.h"
#include "native/statusitem/iconchoice.h"
#include "native/statusitem/unseen.h"

namespace {

unsigned readU32(std::string_view png, size_t at) {
  auto b = [&](size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(png[at + i])); };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

TEST(StatusIcons, AreThirtySixSquareRgbaPngs) {
  for (const mv::StatusIcon* icon : {&mv::connectedIcon(), &mv::notConnectedIcon()}) {
    for (std::string_view png : {icon->templatePng, icon->lightPng}) {
      SCOPED_TRACE(std::string(icon->name));
      ASSERT_GT(png.size(), 33u);
      EXPECT_EQ(png.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
      EXPECT_EQ(png.substr(12, 4), "IHDR");
      EXPECT_EQ(readU32(png, 16), 36u);  // width
      EXPECT_EQ(readU32(png, 20), 36u);  // height
      EXPECT_EQ(png[24], 8);             // bits per channel
      EXPECT_EQ(png[25], 6);             // RGBA
    }
  }
  EXPECT_NE(mv::connectedIcon().name, mv::notConnectedIcon().name);
  EXPECT_NE(mv::connectedIcon().templatePng, mv::notConnectedIcon().templatePng);
}

TEST(StatusIcons, LightDrawingUnlessThePanelFollowsALightTheme) {
  struct Case {
    const char* desktop;
    const char* theme;
    bool preferDark, light;
  };
  const Case cases[] = {
      {"GNOME", "Adwaita", false, true},        {"ubuntu:GNOME", "Yaru", false, true},
      {"X-Cinnamon", "Mint-Y", false, true},    {"XFCE", "Greybird", false, true},
      {"", "", false, true},                    {"KDE", "Breeze", false, false},
      {"KDE", "Breeze-Dark", false, true},      {"LXQt", "Adwaita", true, true},
      {"LXQt", "Adwaita", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.desktop) + " " + c.theme);
    EXPECT_EQ(mv::native::useLightIcons(c.desktop, c.theme, c.preferDark), c.light);
  }
}

// GNOME shows status items only through its extension; elsewhere the item
// falls back to the notification area or the desktop has a host of its own.
TEST(StatusIcons, AdviceOnlyWhereNoHostShowsTheItem) {
  using std::chrono::seconds;
  struct Case {
    const char* desktop;
    bool hostAbsent;
    seconds running;
    bool advice;
  };
  const Case cases[] = {
      {"GNOME", true, seconds(20), true},   {"ubuntu:GNOME", true, seconds(20), true},
      {"GNOME", false, seconds(20), false}, {"GNOME", true, seconds(5), false},  // the shell may still be loading it
      {"XFCE", true, seconds(20), false},   {"sway", true, seconds(20), false},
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
