/*
 * Turns raw PPM bytes into a Picture, then compares pictures pixel by pixel to find what changed
 * and how strongly an icon stands apart. Each comparison first clips its area to the pictures it
 * reads, because Picture::at does no bounds check. The luminance functions feed contrastRatio,
 * which iconContrast applies to differing pixels only. The overload for a single ground colour
 * builds a flat picture and hands it to the other one, so both count alike. No state is kept
 * between calls.
 */
#include "support/contrast.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>

namespace mvtest {

namespace {

// Undoes the sRGB gamma curve, since luminance has to be summed from linear light: 0 gives 0 and
// 255 gives 1.
double linear(std::uint8_t channel) {
  const double c = channel / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// The part of area inside a picture of this size.
Area clipped(Area area, int width, int height) {
  // An area wholly outside gives a negative size, not an error: left 30 and width 10 in a picture
  // 20 wide become left 30 and width -10. Loops over such an area run zero times.
  const int left = std::max(area.left, 0), top = std::max(area.top, 0);
  const int right = std::min(area.left + area.width, width), bottom = std::min(area.top + area.height, height);
  return {left, top, right - left, bottom - top};
}

}  // namespace

std::optional<Picture> parsePpm(const std::string& data) {
  // "P6", width, height, the largest value, one blank, the pixels.
  std::size_t at = 0;
  std::vector<long> header;
  while (header.size() < 4) {
    while (at < data.size() && std::isspace(static_cast<unsigned char>(data[at]))) ++at;
    std::size_t end = at;
    while (end < data.size() && !std::isspace(static_cast<unsigned char>(data[end]))) ++end;
    // An empty word means the data ended inside the header. Nine digits at most keep std::stol
    // below from overflowing even a 32-bit long.
    if (end == at || end - at > 9) return std::nullopt;
    const std::string word = data.substr(at, end - at);
    if (header.empty()) {
      if (word != "P6") return std::nullopt;
      // A placeholder for the magic word, so that width, height and largest value sit at header[1]
      // to header[3].
      header.push_back(0);
    } else {
      if (!std::all_of(word.begin(), word.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        return std::nullopt;
      header.push_back(std::stol(word));
    }
    at = end;
  }
  // Steps over exactly one blank: a first pixel byte such as 0x20 would be lost if blanks were
  // skipped as above.
  ++at;
  if (header[3] != 255 || header[1] <= 0 || header[2] <= 0 || header[1] > 20000 || header[2] > 20000)
    return std::nullopt;
  Picture p;
  p.width = static_cast<int>(header[1]);
  p.height = static_cast<int>(header[2]);
  const std::size_t count = static_cast<std::size_t>(p.width) * p.height;
  // Checks the length before allocating the pixels. Bytes after the last pixel are ignored.
  if (data.size() < at + count * 3) return std::nullopt;
  p.pixels.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto* px = reinterpret_cast<const unsigned char*>(data.data() + at + i * 3);
    p.pixels[i] = {px[0], px[1], px[2]};
  }
  return p;
}

double relativeLuminance(Rgb c) { return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b); }

double contrastRatio(Rgb a, Rgb b) {
  const double la = relativeLuminance(a), lb = relativeLuminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

Area changedArea(const Picture& before, const Picture& after, Area within) {
  const Area a = clipped(clipped(within, before.width, before.height), after.width, after.height);
  // Starts the box inside out, so the first differing pixel sets all four sides. right stays -1
  // only when nothing differed.
  int left = a.left + a.width, top = a.top + a.height, right = -1, bottom = -1;
  for (int y = a.top; y < a.top + a.height; ++y) {
    for (int x = a.left; x < a.left + a.width; ++x) {
      if (before.at(x, y) == after.at(x, y)) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  if (right < 0) return {};
  return {left, top, right - left + 1, bottom - top + 1};
}

Rgb commonest(const Picture& picture, Area area) {
  const Area a = clipped(area, picture.width, picture.height);
  std::map<std::uint32_t, int> counts;
  for (int y = a.top; y < a.top + a.height; ++y) {
    for (int x = a.left; x < a.left + a.width; ++x) {
      const Rgb c = picture.at(x, y);
      ++counts[(std::uint32_t(c.r) << 16) | (std::uint32_t(c.g) << 8) | c.b];
    }
  }
  // On a tie the first entry in key order wins, which is the colour with the lower red, then
  // green, then blue. An empty area leaves no entries and gives black.
  auto most = std::max_element(counts.begin(), counts.end(),
                               [](const auto& x, const auto& y) { return x.second < y.second; });
  if (most == counts.end()) return {};
  return {std::uint8_t(most->first >> 16), std::uint8_t(most->first >> 8), std::uint8_t(most->first)};
}

IconContrast iconContrast(const Picture& withIcon, const Picture& behind, Area area) {
  const Area a = clipped(clipped(area, withIcon.width, withIcon.height), behind.width, behind.height);
  IconContrast result;
  for (int y = a.top; y < a.top + a.height; ++y) {
    for (int x = a.left; x < a.left + a.width; ++x) {
      const Rgb icon = withIcon.at(x, y), ground = behind.at(x, y);
      if (icon == ground) continue;
      ++result.pixels;
      if (contrastRatio(icon, ground) >= 3.0) ++result.standingOut;
    }
  }
  return result;
}

IconContrast iconContrast(const Picture& withIcon, Rgb ground, Area area) {
  // A translucent panel shades the wallpaper behind it a level or two
  // apart from place to place: that is the panel, not the icon.
  constexpr int kShading = 3;
  auto near = [](int a, int b) { return a - b <= kShading && b - a <= kShading; };
  Picture flat{withIcon.width, withIcon.height,
               std::vector<Rgb>(static_cast<std::size_t>(withIcon.width) * withIcon.height, ground)};
  // Copying a near pixel into the ground makes both pictures equal there, so the comparison skips
  // it. With a ground channel of 40, 43 still passes as shading while 44 makes the pixel part of
  // the icon.
  for (std::size_t i = 0; i < flat.pixels.size(); ++i) {
    const Rgb& seen = withIcon.pixels[i];
    if (near(seen.r, ground.r) && near(seen.g, ground.g) && near(seen.b, ground.b)) flat.pixels[i] = seen;
  }
  return iconContrast(withIcon, flat, area);
}

std::string describe(const IconContrast& c) {
  char text[96];
  std::snprintf(text, sizeof text, "%d of %d icon pixels at 3:1 or more (%.0f%%)", c.standingOut, c.pixels,
                100 * c.share());
  return text;
}

}  // namespace mvtest
