// The system's login manager on the system bus: it announces shutdowns and
// log-outs before the session ends its programs.
#pragma once

#include <functional>

namespace mv::native {

// onShutdown runs on the main thread each time a shutdown or reboot is
// announced. Without a system bus nothing is ever announced.
void watchLogind(std::function<void()> onShutdown);

}  // namespace mv::native
