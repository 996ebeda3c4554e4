// The main thread's loop on Linux: GTK's when a display is there, else a
// plain GLib loop, so the companion keeps serving without a desktop.
#pragma once

#include <memory>

#include "faces/runloop.h"

namespace mv::native {

std::unique_ptr<RunLoop> makeMainRunLoop();

// Ends the running loop as the session's SIGTERM does; on the main thread.
void terminateMainLoop();

// Stops the running main loop without the exit callback; any thread.
void quitMainLoop();

}  // namespace mv::native
