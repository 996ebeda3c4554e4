// The status item on Linux: a StatusNotifierItem of our own on the session
// bus (sniitem) with its menu over com.canonical.dbusmenu (menuexport), on
// the GTK main loop. Without a session bus it keeps the loop running and
// only keeps the items' state. While the console's microphone is live the
// item needs attention and its tooltip says "Listening…".
//
// Every icon drawing is written into a fresh folder for the run before the
// item registers: a panel that read a folder misses a file added within the
// same second; the same drawings go out as pixmaps too. On GNOME with no
// org.kde.StatusNotifierWatcher owner 15 s after start, unseenAdvice names
// the extension that shows status items.
#pragma once

#include <memory>

#include "faces/statusitem.h"

namespace mv::native {

std::unique_ptr<StatusItem> makeIndicatorStatusItem();

}  // namespace mv::native
