// The status item on Linux: an Ayatana AppIndicator (a StatusNotifierItem
// whose menu panels read over D-Bus) with a GTK menu, on the GTK main loop.
// Without a display or a session bus it keeps the loop running and only
// keeps the items' state.
//
// Every icon drawing is written into a fresh folder for the run before the
// item registers: a panel that read a folder misses a file added within the
// same second. On GNOME with no org.kde.StatusNotifierWatcher owner 15 s
// after start, unseenAdvice names the extension that shows status items.
#pragma once

#include <memory>

#include "faces/statusitem.h"

namespace mv::native {

std::unique_ptr<StatusItem> makeIndicatorStatusItem();

}  // namespace mv::native
