// Whether the console's microphone is live, for whoever shows it (the
// status item): the main view's capture state, as the engine reports it,
// cleared sooner when the console's page says its last microphone track
// ended (the engine tells of the end seconds late). Main thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>

namespace mv::native {

// One listener; a new one replaces it, an empty one ends it.
void setMicrophoneListener(std::function<void(bool live)> listener);

// Follows view's microphone until it goes, which counts as off.
void watchMicrophone(WebKitWebView* view);

// What the view's notify handler calls; a test stands in for the engine
// through it.
void microphoneChanged(bool live);

// The console page's own word on its microphone tracks: some live (true)
// or all ended (false). Only ever shortens what the engine says: an end
// hides the state until the engine or the page goes live again.
void pageCaptureChanged(bool live);

}  // namespace mv::native
