// How much the web engine and this process keep for the console: the
// engine's caches sized for one application page and its popups rather than
// for browsing many sites, and memory a closed popup freed handed back.
#pragma once

#include <webkit2/webkit2.h>

namespace mv::native {

// The console's context over data; the engine's page and memory caches off.
WebKitWebContext* newConsoleContext(WebKitWebsiteDataManager* data);

// Returns to the system the pages this process freed, e.g. a popup's window
// and view once destroyed, or a load's work; the allocator would otherwise
// keep them.
void returnFreedMemory();

}  // namespace mv::native
