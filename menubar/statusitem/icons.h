// The status icons, carried in the program's data.
#pragma once

#include "faces/statusitem.h"

namespace mv {

const StatusIcon& connectedIcon();
const StatusIcon& notConnectedIcon();

// Every icon the item may show, the first one to begin with.
inline std::vector<StatusIcon> allStatusIcons() { return {notConnectedIcon(), connectedIcon()}; }

}  // namespace mv
