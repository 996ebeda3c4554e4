// Whether a status icon reads on the panel behind it: the share of its
// pixels whose contrast with what lies behind them (the relative luminance
// ratio of WCAG 2) is at least 3:1. Pure, so that it is tested on tiny
// pictures of its own; the panel tests feed it screen pictures.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mvtest {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

struct Area {
  int left = 0, top = 0, width = 0, height = 0;
  bool empty() const { return width <= 0 || height <= 0; }
  int centreX() const { return left + width / 2; }
  int centreY() const { return top + height / 2; }
};

struct Picture {
  int width = 0, height = 0;
  std::vector<Rgb> pixels;  // row by row
  Rgb at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// A binary PPM (P6, largest value 255), as grim writes it; nullopt otherwise.
std::optional<Picture> parsePpm(const std::string& data);

double relativeLuminance(Rgb c);
double contrastRatio(Rgb a, Rgb b);

// The area (clipped to both pictures) where before and after differ, as a
// box around every changed pixel; empty when nothing changed.
Area changedArea(const Picture& before, const Picture& after, Area within);

// The colour most pixels of the area have: a panel's own ground.
Rgb commonest(const Picture& picture, Area area);

struct IconContrast {
  int pixels = 0;       // where the icon is drawn: the pixels that differ from behind
  int standingOut = 0;  // of those, the ones at 3:1 or more
  // More than half of a drawing that is there at all.
  bool reads() const { return pixels > 0 && 2 * standingOut > pixels; }
  double share() const { return pixels ? double(standingOut) / pixels : 0; }
};

// The icon in area of withIcon against the same place of behind (the panel
// without the icon), pixel by pixel.
IconContrast iconContrast(const Picture& withIcon, const Picture& behind, Area area);
// Against a panel of one colour, where no picture without the icon exists;
// pixels within a few levels of it are the panel's own shading.
IconContrast iconContrast(const Picture& withIcon, Rgb ground, Area area);

std::string describe(const IconContrast& c);

}  // namespace mvtest
