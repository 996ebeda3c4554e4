// The status icons, carried in the program's data.
#pragma once

#include "statusitem.h"

namespace mv {

const StatusIcon& connectedIcon();
const StatusIcon& notConnectedIcon();

}  // namespace mv
