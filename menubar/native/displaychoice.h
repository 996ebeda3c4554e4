// Which display system the process's GDK opens, chosen once before GTK
// starts. On a Wayland desktop without a layer shell (GNOME's mutter) the
// hidden console has no place where its page may keep recording; as an X11
// client of XWayland it waits in an unmanaged popup off the screen, which
// no window list or overview shows. Where a layer shell exists (sway, KDE)
// windows stay Wayland-native. The price of X11 there: XWayland scales by
// whole factors (blurry under fractional scaling) and input methods go
// through X11's (IBus's X11 path) instead of Wayland's text input.
//
// The compositor's globals are read under a 2 s deadline; a GDK_BACKEND the
// person set stands.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace mv::native {

inline constexpr char kLayerShellGlobal[] = "zwlr_layer_shell_v1";

// Whether the compositor on WAYLAND_DISPLAY offers the global; none when
// there is no compositor to ask or it did not answer within the deadline.
std::optional<bool> waylandHasGlobal(const std::string& interfaceName, std::chrono::milliseconds deadline);

// backendChosen: GDK_BACKEND set by the person, which stands.
inline bool consoleOnX11(bool backendChosen, bool waylandDisplay, bool x11Display, std::optional<bool> layerShell) {
  return !backendChosen && waylandDisplay && x11Display && layerShell == false;
}

// Decides from the environment and the compositor and puts X11 before
// Wayland for GDK when consoleOnX11 says so; before the first gtk_init.
// Children keep the environment as it was. True when X11 was chosen.
bool chooseDisplayBackend();

}  // namespace mv::native
