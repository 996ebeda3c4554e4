// Whether the console's microphone is live, for whoever shows it (the
// status item): the main view's capture state, as the engine reports it.
// Main thread only.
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

}  // namespace mv::native
