// Which drawing of the status icons a Linux panel gets.
#include "native/statusitem/iconchoice.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(IconChoice, LightDrawingUnlessThePanelFollowsALightTheme) {
  struct Case {
    const char* desktop;
    const char* theme;
    bool preferDark, light;
  };
  const Case cases[] = {
      {.desktop = "GNOME", .theme = "Adwaita", .preferDark = false, .light = true},
      {.desktop = "ubuntu:GNOME", .theme = "Yaru", .preferDark = false, .light = true},
      {.desktop = "X-Cinnamon", .theme = "Mint-Y", .preferDark = false, .light = true},
      {.desktop = "XFCE", .theme = "Greybird", .preferDark = false, .light = true},
      {.desktop = "", .theme = "", .preferDark = false, .light = true},
      {.desktop = "KDE", .theme = "Breeze", .preferDark = false, .light = false},
      {.desktop = "KDE", .theme = "Breeze-Dark", .preferDark = false, .light = true},
      {.desktop = "LXQt", .theme = "Adwaita", .preferDark = true, .light = true},
      {.desktop = "LXQt", .theme = "Adwaita", .preferDark = false, .light = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.desktop) + " " + c.theme);
    EXPECT_EQ(mv::native::useLightIcons(c.desktop, c.theme, c.preferDark), c.light);
  }
}

}  // namespace
