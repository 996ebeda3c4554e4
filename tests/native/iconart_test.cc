// The status icons as the item hands them to panels: every drawing stands
// out from the panels it is chosen for, the pixmaps come at every size, and
// the listening drawing differs from the plain one.
#include "native/statusitem/iconart.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "statusitem/icons.h"

namespace {

using mv::native::IconDrawing;
using mv::native::Pixels;
using mv::native::Rgb;

double luminance(double r, double g, double b) {
  auto channel = [](double v) {
    double s = v / 255.0;
    return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
}

// The share of the icon's drawn pixels (alpha at least half) that, laid
// over the panel, stand out from it by a contrast of 3:1 or more.
double standingOut(const Pixels& icon, Rgb panel) {
  double ground = luminance(panel.r, panel.g, panel.b);
  int drawn = 0, standing = 0;
  for (int y = 0; y < icon.height; ++y) {
    for (int x = 0; x < icon.width; ++x) {
      const uint8_t* p = icon.at(x, y);
      if (p[3] < 128) continue;
      double a = p[3] / 255.0;
      double l =
          luminance(p[0] * a + panel.r * (1 - a), p[1] * a + panel.g * (1 - a), p[2] * a + panel.b * (1 - a));
      double ratio = (std::max(l, ground) + 0.05) / (std::min(l, ground) + 0.05);
      ++drawn;
      standing += ratio >= 3.0;
    }
  }
  return drawn ? static_cast<double>(standing) / drawn : 0;
}

const char* name(IconDrawing d) {
  switch (d) {
    case IconDrawing::Light:
      return "light";
    case IconDrawing::Dark:
      return "dark";
    case IconDrawing::Haloed:
      return "haloed";
  }
  return "?";
}

TEST(IconArt, EachDrawingStandsOutFromThePanelsItIsChosenFor) {
  struct Case {
    const char* panel;
    Rgb colour;
    IconDrawing drawing;
  };
  const Case cases[] = {
      {"GNOME's top bar", {0, 0, 0}, IconDrawing::Light},
      {"Breeze Dark", {32, 35, 38}, IconDrawing::Light},
      {"Breeze", {239, 240, 241}, IconDrawing::Dark},
      {"Xfce 4.20's default", {246, 245, 244}, IconDrawing::Dark},
      {"MATE's Menta", {212, 212, 212}, IconDrawing::Dark},
      // A desktop that says nothing, with a light panel (LXQt's).
      {"Xfce 4.20's default", {246, 245, 244}, IconDrawing::Haloed},
      {"MATE's Menta", {212, 212, 212}, IconDrawing::Haloed},
  };
  for (const mv::StatusIcon& icon : mv::allStatusIcons()) {
    for (const Case& c : cases) {
      for (bool listening : {false, true}) {
        SCOPED_TRACE(std::string(icon.name) + " " + name(c.drawing) + " on " + c.panel +
                     (listening ? ", listening" : ""));
        mv::native::IconArt art = mv::native::makeIconArt(icon.templatePng, icon.lightPng, c.drawing, listening);
        ASSERT_FALSE(art.png.empty());
        Pixels full = mv::native::decodePng(art.png);
        ASSERT_TRUE(full.valid());
        EXPECT_GE(standingOut(full, c.colour), 0.5);
        ASSERT_EQ(art.sizes.size(), std::size(mv::native::kPixmapSizes));
        for (size_t i = 0; i < art.sizes.size(); ++i) {
          EXPECT_EQ(art.sizes[i].width, mv::native::kPixmapSizes[i]);
          EXPECT_EQ(art.sizes[i].height, mv::native::kPixmapSizes[i]);
          EXPECT_TRUE(art.sizes[i].valid());
        }
      }
    }
  }
}

TEST(IconArt, TheListeningDrawingIsNotThePlainOne) {
  const mv::StatusIcon& icon = mv::connectedIcon();
  for (IconDrawing d : {IconDrawing::Light, IconDrawing::Dark, IconDrawing::Haloed}) {
    SCOPED_TRACE(name(d));
    EXPECT_NE(mv::native::makeIconArt(icon.templatePng, icon.lightPng, d, false).png,
              mv::native::makeIconArt(icon.templatePng, icon.lightPng, d, true).png);
  }
  EXPECT_TRUE(mv::native::makeIconArt("not a picture", "", IconDrawing::Dark, false).png.empty());
}

}  // namespace
