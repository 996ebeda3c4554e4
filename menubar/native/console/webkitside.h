// The console window on WebKitGTK behind the bridge.
#pragma once

#include <string>

#include "native/console/windowside.h"

namespace mv::native {

// The one web side; website data and the window's frame are kept under
// supportDir. Call on the main thread before the first window is made.
WindowSide& webKitSide(const std::string& supportDir, const std::string& cacheDir = "");

}  // namespace mv::native
