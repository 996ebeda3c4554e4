// The one way onto the main thread: work posted here runs on the GLib main
// loop's thread, in the order it was posted.
#pragma once

#include <functional>

namespace mv::native {

void postToMain(std::function<void()> work);

// Posts work and waits until it has run on the main thread. Must not be
// called from the main thread itself.
void runOnMainAndWait(const std::function<void()>& work);

// The calling thread runs the main loop.
bool onMainThread();

}  // namespace mv::native
