// The item's own menu, for a host that calls Activate or ContextMenu rather
// than showing the exported menu itself: a GTK menu made afresh from the
// entries, at the point the host names. Main thread only.
#pragma once

#include <functional>
#include <vector>

#include "native/statusitem/menuexport.h"

namespace mv::native {

// False where the display does not let a client place a menu of its own
// (a Wayland compositor wants a parent surface), or GTK is not running.
bool popUpMenu(const std::vector<MenuEntry>& entries, int x, int y, std::function<void(int id)> onClick);

}  // namespace mv::native
