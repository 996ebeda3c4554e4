// What the person hears when the desktop shows no status items: GNOME shows
// them only through an extension, which owns the StatusNotifierWatcher name;
// without it the item is nowhere to be seen, and the companion serves on.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "native/statusitem/iconchoice.h"

namespace mv::native {

inline constexpr char kStatusHostName[] = "org.kde.StatusNotifierWatcher";

// The shell loads its extensions as the session starts, beside us.
inline constexpr std::chrono::seconds kStatusHostGrace{15};

// desktop is XDG_CURRENT_DESKTOP. Elsewhere the item falls back to the
// notification area, or the desktop has its own host: nothing to say.
inline std::string unseenAdvice(std::string_view desktop, bool hostAbsent, std::chrono::steady_clock::duration running) {
  if (!hostAbsent || running < kStatusHostGrace || !containsWord(desktop, "gnome")) return {};
  return "GNOME shows Mirravel's icon in the top bar only with the AppIndicator extension: install "
         "“gnome-shell-extension-appindicator”, switch on “AppIndicator and KStatusNotifierItem Support” in "
         "Extensions, then log out and in again. Until then, open Mirravel from your applications.";
}

}  // namespace mv::native
