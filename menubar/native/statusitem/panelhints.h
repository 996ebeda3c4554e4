// What the desktop says about its panels' shade, gathered for iconchoice:
// GTK's theme settings, KDE's window colours (kdeglobals), the panel's own
// style (panelstyles) and the freedesktop colour scheme through the
// settings portal, which has a short time to answer: a portal that hangs
// costs the start that much, once.
#pragma once

#include <gio/gio.h>

#include "native/statusitem/iconchoice.h"

namespace mv::native {

inline constexpr int kPortalTimeoutMs = 300;

// Main thread. bus may be null. Waits on the portal kPortalTimeoutMs at
// most (and on Xfce, xfconf kXfconfTimeoutMs), and only when it runs: it
// is not started for us.
IconDrawing choosePanelDrawing(GDBusConnection* bus);

}  // namespace mv::native
