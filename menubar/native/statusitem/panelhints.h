// What the desktop says about its panels' shade, gathered for iconchoice:
// GTK's theme settings, KDE's window colours (kdeglobals) and the
// freedesktop colour scheme through the settings portal, which has a short
// time to answer: a portal that hangs costs the item that much, once.
#pragma once

#include <gio/gio.h>

#include <functional>

#include "native/statusitem/iconchoice.h"

namespace mv::native {

inline constexpr int kPortalTimeoutMs = 300;

// Main thread. bus may be null; done runs once, on the main thread.
void choosePanelDrawing(GDBusConnection* bus, std::function<void(IconDrawing)> done);

}  // namespace mv::native
