// The console window on WebKitGTK behind the bridge.
#pragma once

#include <string>

#include "faces/facetexts.h"
#include "native/console/windowside.h"

namespace mv::native {

// The one web side; website data and the window's frame are kept under
// supportDir, the engine's cache in cacheDir (empty: beside the data); the
// menu and the window's own pages speak as face. Call on the main thread
// before the first window is made.
WindowSide& webKitSide(const std::string& supportDir, const std::string& cacheDir, Face face);

}  // namespace mv::native
