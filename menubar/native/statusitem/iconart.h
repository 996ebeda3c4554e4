// The status icon's pictures as the item hands them out: a PNG for panels
// that read the icon folder, and pixels at the sizes panels draw for those
// that take the pixmaps (a panel in a sandbox, or in another mount
// namespace, cannot read our folder).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "native/statusitem/drawings.h"
#include "native/statusitem/iconchoice.h"

namespace mv::native {

inline constexpr int kPixmapSizes[] = {16, 22, 24, 32, 48};

struct IconArt {
  std::string png;
  std::vector<Pixels> sizes;  // one per kPixmapSizes
};

// Empty pixels when png is no picture.
Pixels decodePng(std::string_view png);
std::string encodePng(const Pixels& pixels);
Pixels scaledTo(const Pixels& pixels, int size);

// blackPng and whitePng are the icon's two drawings; drawing says which
// the panel gets, listening adds the microphone's mark.
IconArt makeIconArt(std::string_view blackPng, std::string_view whitePng, IconDrawing drawing, bool listening);

}  // namespace mv::native
