// What the web engine is given and keeps for the console: the one context
// every window shares (website data, the sandbox, the page guard, spelling,
// downloads), the main view's settings and bridge script, the engine's
// caches sized for one application page and its popups rather than for
// browsing many sites, and memory a closed popup freed handed back.
// Main thread only.
//
// The cache model is the document viewer's: no back-forward cache, no memory
// cache of resources no page uses, no disk cache.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace mv::native {

// A new main window's view, in the shared context (made on first use),
// with the console's settings and the bridge script for version. Sends
// "narrowed" and "sandbox-off" when the context is made.
WebKitWebView* newMainView(const std::string& version, bool devtools);

// From now on the page guard of each new page process watches view's page
// (the main window's) for document requests to other origins.
void guardMainPage(WebKitWebView* view);

// Returns to the system the pages this process freed, e.g. a popup's window
// and view once destroyed, or a load's work; the allocator would otherwise
// keep them.
void returnFreedMemory();

}  // namespace mv::native
