// The logic's end of the window bridge: the mv* functions the logic calls,
// forwarding to the table the native side installed, and mvGoEvent, the
// callback through which window events come back.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "faces/bridge.h"

namespace mv {

// Installed once, before the main loop runs; nullptr leaves the built-in
// answers of a platform without a window. Bridge calls made before wait.
void installWindowBridge(const MvWindowBridge* bridge);
// A native console window is there to show.
bool windowAvailable();

// A NUL-terminated copy of a text for a bridge function; the caller
// releases it after the call returns.
struct CStr {
  std::unique_ptr<char[]> bytes;
  const char* get() const { return bytes.get(); }
};
CStr cstr(std::string_view text);

// Lets mvGoEvent hand events to the logic; events that came before wait.
void startWindowEvents(std::function<void(const std::string&, const std::string&)> handler);

// Waits until every event handed over so far has been handled; for an
// orderly end of tests.
void waitForWindowEvents();

}  // namespace mv

extern "C" {
void mvShowWindow(const char* url, const char* origin, const char* version, bool devtools);
void mvEnsureWindow(const char* url, const char* origin, const char* version);
void mvOpenURL(const char* url, const char* origin, const char* version);
void mvRunInWindow(const char* script);
void mvEvalInWindow(const char* script);
bool mvWindowExists(void);
bool mvWindowVisible(void);
void mvHideWindow(void);
void mvTerminate(void);
void mvSetLoopback(int32_t port, const char* hash);
// Queues the quit rules' installation on the main thread.
void mvInstallAppHooks(void);
// A link of our scheme reaches the logic as the event "deeplink".
void mvHandleURL(const char* link);
// A hold of the voice key began or ended; the window's side keeps the page
// able to record while it is out of sight.
void mvVoiceHold(bool down);
// Waits until the logic has started, copies both texts, handles them on a
// new thread and returns at once.
void mvGoEvent(const char* name, const char* detail);
}
