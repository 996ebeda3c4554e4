// How much the web engine keeps for the console: its caches sized for one
// application page and its popups rather than for browsing many sites.
#pragma once

#include <webkit2/webkit2.h>

namespace mv::native {

// The console's context over data; the engine's page and memory caches off.
WebKitWebContext* newConsoleContext(WebKitWebsiteDataManager* data);

}  // namespace mv::native
