// GTK started once for the process, without waiting on the desktop's
// accessibility bus: GTK's accessibility bridge asks the session bus for
// that bus with a blocking call of 25 s, and at login the bus may be slow
// to start or never answer.
//
// The bus is asked on a thread and connection of its own (its address, then
// Hello and a ping of the registry, as the bridge asks them). Without an
// answer within 1 s GTK starts with its bridge held off (NO_AT_BRIDGE), the
// bridge starts on the main loop once the bus answers, and the first page
// process starts without the bus (settleAccessibilityForPages); each wait is
// logged once as "window: waited ...". The page processes get GIO's D-Bus
// power-profile monitor: in the sandbox GIO would take the portal's, whose
// start blocks.
#pragma once

#include <chrono>

namespace mv::native {

// How long start-up waits for the accessibility bus to say where it is.
inline constexpr std::chrono::milliseconds kAccessibilityDeadline{1000};

// Starts GTK on the main thread, the display system chosen first
// (chooseDisplayBackend) and the process named by the application id.
// When the accessibility bus has not answered within the deadline, GTK
// starts with its bridge held off, and the bridge starts on the main loop
// once the bus answers. Later calls return the first call's answer: false
// when there is no display.
bool startGtk();

// Before the web engine starts its first page process, on the main thread:
// the engine asks for the accessibility bus there with a blocking call of
// 30 s. While the bus has not answered, that first page process starts
// without it.
void settleAccessibilityForPages();

}  // namespace mv::native
