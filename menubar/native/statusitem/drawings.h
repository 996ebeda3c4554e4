// The status icon's drawings made from its black one, as plain pixels:
// the halo that lets it read on any panel, the listening mark, and the
// pixel order StatusNotifierItem hosts read (ARGB32, network byte order).
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace mv::native {

// Straight (not premultiplied) RGBA, rows top to bottom, no padding.
struct Pixels {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;

  bool valid() const {
    return width > 0 && height > 0 && rgba.size() == static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
  }
  uint8_t* at(int x, int y) { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
  const uint8_t* at(int x, int y) const { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
};

// src drawn over dst, both straight colours; out in dst.
inline void blendOver(uint8_t* dst, const uint8_t* src) {
  int sa = src[3], da = dst[3];
  int outA = sa + da * (255 - sa) / 255;
  if (outA == 0) {
    dst[0] = dst[1] = dst[2] = dst[3] = 0;
    return;
  }
  for (int c = 0; c < 3; ++c) dst[c] = static_cast<uint8_t>((src[c] * sa + dst[c] * da * (255 - sa) / 255) / outA);
  dst[3] = static_cast<uint8_t>(outA);
}

// The shapes in a white halo radius pixels wide, at kHaloAlpha of the
// strongest coverage within the radius, so it follows the outline. Under
// half opaque it all but vanishes on a light panel, where the black shapes
// read by themselves, and on a dark one it is a rim light enough to stand
// out from it.
inline constexpr int kHaloAlpha = 120;

inline Pixels haloed(const Pixels& shapes, int radius) {
  if (!shapes.valid()) return {};
  Pixels out{shapes.width, shapes.height, std::vector<uint8_t>(shapes.rgba.size(), 0)};
  for (int y = 0; y < shapes.height; ++y) {
    for (int x = 0; x < shapes.width; ++x) {
      int alpha = 0;
      for (int dy = -radius; dy <= radius; ++dy) {
        for (int dx = -radius; dx <= radius; ++dx) {
          int sx = x + dx, sy = y + dy;
          if (dx * dx + dy * dy > radius * radius || sx < 0 || sy < 0 || sx >= shapes.width || sy >= shapes.height)
            continue;
          alpha = std::max<int>(alpha, shapes.at(sx, sy)[3]);
        }
      }
      uint8_t* p = out.at(x, y);
      p[0] = p[1] = p[2] = 255;
      p[3] = static_cast<uint8_t>(alpha * kHaloAlpha / 255);
      blendOver(p, shapes.at(x, y));
    }
  }
  return out;
}

// A red dot in a white ring in the lower right quarter: the microphone is on.
inline Pixels withListeningDot(const Pixels& icon) {
  if (!icon.valid()) return {};
  Pixels out = icon;
  int side = std::min(icon.width, icon.height);
  double r = side * 0.22, ring = std::max(1.0, side / 18.0);
  double cx = icon.width - r - ring, cy = icon.height - r - ring;
  for (int y = 0; y < icon.height; ++y) {
    for (int x = 0; x < icon.width; ++x) {
      double dx = x + 0.5 - cx, dy = y + 0.5 - cy, d2 = dx * dx + dy * dy;
      if (d2 > (r + ring) * (r + ring)) continue;
      uint8_t* p = out.at(x, y);
      bool inside = d2 <= r * r;
      p[0] = inside ? 0xe0 : 255;
      p[1] = inside ? 0x1b : 255;
      p[2] = inside ? 0x24 : 255;
      p[3] = 255;
    }
  }
  return out;
}

// The bytes of one IconPixmap entry: A, R, G, B per pixel.
inline std::vector<uint8_t> argbNetworkOrder(const Pixels& icon) {
  std::vector<uint8_t> out;
  if (!icon.valid()) return out;
  out.resize(icon.rgba.size());
  for (size_t i = 0; i + 3 < icon.rgba.size(); i += 4) {
    out[i] = icon.rgba[i + 3];
    out[i + 1] = icon.rgba[i];
    out[i + 2] = icon.rgba[i + 1];
    out[i + 3] = icon.rgba[i + 2];
  }
  return out;
}

}  // namespace mv::native
