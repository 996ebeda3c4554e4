// The system's login manager on the system bus: it announces shutdowns and
// log-outs before the session ends its programs, and sleeps and wakes.
#pragma once

#include <functional>

namespace mv::native {

// On the main thread, onShutdown runs each time a shutdown or reboot is
// announced and onWake each time the system is back from sleep. Without a
// system bus nothing is ever announced.
void watchLogind(std::function<void()> onShutdown, std::function<void()> onWake);

}  // namespace mv::native
