// The panel's own style where the desktop's panel keeps one we can read:
// Xfce's panel settings (xfconf, asked briefly and never started, else its
// channel files), LXQt's theme and waybar's style sheet. A file missing,
// too large or not understood says nothing.
#pragma once

#include <gio/gio.h>

#include <optional>
#include <string_view>

#include "native/statusitem/panelstyle.h"

namespace mv::native {

inline constexpr int kXfconfTimeoutMs = 300;

// bus may be null: then the channel files alone.
XfcePanelStyle readXfcePanelStyle(GDBusConnection* bus);
// An xfconf channel file's properties; nothing for one not well formed.
std::optional<XfconfValues> parseXfconfChannel(std::string_view xml);
std::optional<Rgb> readLxqtPanelBackground();
std::optional<Rgb> readWaybarBackground();

}  // namespace mv::native
