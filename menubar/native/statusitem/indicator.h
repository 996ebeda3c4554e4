// The status item on Linux: an Ayatana AppIndicator (a StatusNotifierItem
// whose menu panels read over D-Bus) with a GTK menu, on the GTK main loop.
// Without a display or a session bus it keeps the loop running and only
// keeps the items' state.
#pragma once

#include <memory>

#include "faces/statusitem.h"

namespace mv::native {

std::unique_ptr<StatusItem> makeIndicatorStatusItem();

}  // namespace mv::native
