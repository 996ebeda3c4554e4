// Which drawing of the status icons a Linux panel gets, and the pixels of
// the drawings made for it.
#include "native/statusitem/iconchoice.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>

#include "native/statusitem/drawings.h"

namespace {

using mv::native::ColorScheme;
using mv::native::IconDrawing;
using mv::native::Rgb;

const char* name(IconDrawing d) {
  switch (d) {
    case IconDrawing::Light:
      return "Light";
    case IconDrawing::Dark:
      return "Dark";
    case IconDrawing::Haloed:
      return "Haloed";
  }
  return "?";
}

TEST(IconChoice, FollowsWhatTheDesktopSaysOtherwiseReadsOnBoth) {
  constexpr auto none = ColorScheme::Unknown;
  const std::optional<Rgb> noKde, noGtk, breeze = Rgb{239, 240, 241}, breezeDark = Rgb{32, 35, 38};
  const std::optional<Rgb> adwaita = Rgb{246, 245, 244}, adwaitaDark = Rgb{53, 53, 53};
  struct Case {
    const char* what;
    const char* desktop;
    const char* theme;
    bool preferDark;
    ColorScheme scheme;
    std::optional<Rgb> kde;
    std::optional<Rgb> gtkBackground;
    IconDrawing drawing;
    std::optional<Rgb> panelBackground = std::nullopt;
    bool panelDarkMode = false;
  };
  const Case cases[] = {
      {"GNOME's bar is dark", "GNOME", "Adwaita", false, none, noKde, noGtk, IconDrawing::Light},
      {"waybar's own style on sway", "sway", "Adwaita", false, none, noKde, noGtk, IconDrawing::Light},
      {"Ubuntu's too", "ubuntu:GNOME", "Yaru", false, none, noKde, noGtk, IconDrawing::Light},
      {"and Cinnamon's, even with a light scheme", "X-Cinnamon", "Mint-Y", false, ColorScheme::PreferLight, noKde,
       noGtk, IconDrawing::Light},
      {"Xfce without the theme's colours", "XFCE", "Adwaita", false, none, noKde, noGtk, IconDrawing::Haloed},
      {"MATE without them", "MATE", "Menta", false, none, noKde, noGtk, IconDrawing::Haloed},
      {"LXQt, no hints", "LXQt", "", false, none, noKde, noGtk, IconDrawing::Haloed},
      {"no desktop at all", "", "", false, none, noKde, noGtk, IconDrawing::Haloed},
      {"a dark GTK theme", "XFCE", "Adwaita-dark", false, none, noKde, noGtk, IconDrawing::Light},
      {"GTK's dark preference", "MATE", "Menta", true, none, noKde, noGtk, IconDrawing::Light},
      {"the portal's dark scheme", "XFCE", "Adwaita", false, ColorScheme::PreferDark, noKde, noGtk,
       IconDrawing::Light},
      {"the portal's light scheme", "XFCE", "Adwaita", false, ColorScheme::PreferLight, noKde, noGtk,
       IconDrawing::Dark},
      {"a dark theme outweighs a light scheme", "XFCE", "Greybird-dark", false, ColorScheme::PreferLight, noKde,
       noGtk, IconDrawing::Light},
      {"no preference says nothing", "XFCE", "Adwaita", false, ColorScheme::NoPreference, noKde, noGtk,
       IconDrawing::Haloed},
      {"KDE's light colours", "KDE", "Breeze-Dark", false, none, breeze, noGtk, IconDrawing::Dark},
      {"KDE's dark colours", "KDE", "Breeze", false, ColorScheme::PreferLight, breezeDark, noGtk,
       IconDrawing::Light},
      {"KDE without kdeglobals, dark theme", "KDE", "Breeze-Dark", false, none, noKde, noGtk, IconDrawing::Light},
      {"KDE without kdeglobals or hints", "KDE", "Breeze", false, none, noKde, noGtk, IconDrawing::Haloed},
      {"KDE's colours count on KDE only", "LXQt", "", false, none, breezeDark, noGtk, IconDrawing::Haloed},
      {"Xfce's panel in Adwaita's colours", "XFCE", "Adwaita", false, none, noKde, adwaita, IconDrawing::Dark},
      {"MATE's in a dark theme's", "MATE", "Menta", false, ColorScheme::PreferLight, noKde, adwaitaDark,
       IconDrawing::Light},
      {"the theme's colours before the portal's light scheme", "XFCE", "Adwaita", false, ColorScheme::PreferLight,
       noKde, adwaitaDark, IconDrawing::Light},
      {"GNOME's bar is not GTK's", "GNOME", "Adwaita", false, none, noKde, adwaita, IconDrawing::Light},
      {"LXQt's panel is not GTK's", "LXQt", "Adwaita", false, none, noKde, adwaita, IconDrawing::Haloed},
      {"Xfce's dark-mode over a light theme", "XFCE", "Adwaita", false, none, noKde, adwaita, IconDrawing::Light,
       std::nullopt, true},
      {"an Xfce panel's own light colour over dark-mode", "XFCE", "Adwaita", false, none, noKde, adwaita,
       IconDrawing::Dark, Rgb{230, 230, 230}, true},
      {"LXQt's silver theme", "LXQt", "", false, none, noKde, noGtk, IconDrawing::Light, Rgb{49, 54, 59}},
      {"LXQt's light theme", "LXQt", "", false, ColorScheme::PreferDark, noKde, noGtk, IconDrawing::Dark,
       Rgb{220, 220, 220}},
      {"waybar styled light", "sway", "Adwaita", false, none, noKde, noGtk, IconDrawing::Dark, Rgb{246, 245, 244}},
      {"waybar styled dark", "sway", "Adwaita", false, ColorScheme::PreferLight, noKde, noGtk, IconDrawing::Light,
       Rgb{32, 32, 32}},
      {"KDE's colours before a panel's", "KDE", "Breeze", false, none, breeze, noGtk, IconDrawing::Dark,
       Rgb{32, 32, 32}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mv::native::PanelHints hints{c.desktop, c.theme,         c.preferDark,      c.scheme,
                                 c.kde,     c.gtkBackground, c.panelBackground, c.panelDarkMode};
    EXPECT_STREQ(name(mv::native::chooseDrawing(hints)), name(c.drawing));
  }
}

TEST(IconChoice, KdeColoursParseOrAreNothing) {
  struct Case {
    const char* text;
    std::optional<Rgb> rgb;
  };
  const Case cases[] = {
      {"239,240,241", Rgb{239, 240, 241}},
      {" 32, 35 ,38", Rgb{32, 35, 38}},
      {"10,20,30,255", Rgb{10, 20, 30}},
      {"", std::nullopt},
      {"239,240", std::nullopt},
      {"256,0,0", std::nullopt},
      {"1,2,3x", std::nullopt},
      {"#ffffff", std::nullopt},
      {"-1,2,3", std::nullopt},
      {"1111,2,3", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = mv::native::parseKdeColor(c.text);
    ASSERT_EQ(got.has_value(), c.rgb.has_value());
    if (got) {
      EXPECT_EQ((std::array{got->r, got->g, got->b}), (std::array{c.rgb->r, c.rgb->g, c.rgb->b}));
    }
  }
}

TEST(IconChoice, DarkIsBelowTheContrastMidpoint) {
  EXPECT_TRUE(mv::native::isDark({32, 35, 38}));
  EXPECT_TRUE(mv::native::isDark({0, 0, 0}));
  EXPECT_FALSE(mv::native::isDark({212, 212, 212}));  // MATE's Menta
  EXPECT_FALSE(mv::native::isDark({246, 245, 244}));  // Xfce's default
  EXPECT_FALSE(mv::native::isDark({128, 128, 128}));
  EXPECT_TRUE(mv::native::isDark({100, 100, 100}));
}

// A black dot at the centre of a 9×9 transparent picture.
mv::native::Pixels dot() {
  mv::native::Pixels p{9, 9, std::vector<uint8_t>(9 * 9 * 4, 0)};
  p.at(4, 4)[3] = 255;
  return p;
}

TEST(IconDrawings, TheHaloIsWhiteAroundTheShapesAndLeavesTheRestClear) {
  mv::native::Pixels out = mv::native::haloed(dot(), 2);
  ASSERT_TRUE(out.valid());
  // The shape stays black and opaque.
  EXPECT_EQ(out.at(4, 4)[0], 0);
  EXPECT_EQ(out.at(4, 4)[3], 255);
  // Within the radius: white under half opaque; beyond it: clear.
  for (auto [x, y] : {std::pair{6, 4}, {4, 2}, {5, 5}}) {
    SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
    EXPECT_EQ(out.at(x, y)[0], 255);
    EXPECT_EQ(out.at(x, y)[3], mv::native::kHaloAlpha);
  }
  for (auto [x, y] : {std::pair{7, 4}, {6, 6}, {0, 0}}) {
    SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
    EXPECT_EQ(out.at(x, y)[3], 0);
  }
  EXPECT_FALSE(mv::native::haloed({}, 2).valid());
}

TEST(IconDrawings, TheListeningMarkIsRedInTheLowerRight) {
  mv::native::Pixels icon{36, 36, std::vector<uint8_t>(36 * 36 * 4, 0)};
  mv::native::Pixels out = mv::native::withListeningDot(icon);
  const uint8_t* centre = out.at(27, 27);
  EXPECT_EQ((std::array{centre[0], centre[1], centre[2], centre[3]}),
            (std::array<uint8_t, 4>{0xe0, 0x1b, 0x24, 255}));
  EXPECT_EQ(out.at(4, 4)[3], 0);  // the upper left is the icon's own
}

TEST(IconDrawings, PixmapsAreArgbInNetworkOrder) {
  mv::native::Pixels p{2, 1, {1, 2, 3, 4, 5, 6, 7, 8}};
  EXPECT_EQ(mv::native::argbNetworkOrder(p), (std::vector<uint8_t>{4, 1, 2, 3, 8, 5, 6, 7}));
  EXPECT_TRUE(mv::native::argbNetworkOrder({3, 1, {1, 2, 3}}).empty());
}

}  // namespace
