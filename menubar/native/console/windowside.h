// The native window side behind the bridge. bridge.cc turns every bridge
// call into work on the main thread, in call order; a WindowSide does that
// work there. The web side serves on a desktop, the windowless side
// without one; tests put a double in their place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "faces/bridge.h"

namespace mv::native {

// Every method runs on the main thread, but windowExists, which answers
// on any thread from state the side keeps atomically.
class WindowSide {
 public:
  virtual ~WindowSide() = default;
  virtual void showWindow(const std::string& url, const std::string& origin, const std::string& version,
                          bool devtools) = 0;
  virtual void ensureWindow(const std::string& url, const std::string& origin, const std::string& version) = 0;
  virtual void openURL(const std::string& url, const std::string& origin, const std::string& version) = 0;
  virtual void runInWindow(const std::string& script) = 0;
  virtual void evalInWindow(const std::string& script) = 0;
  // Any thread: a poller asks every few seconds, and waiting for the main
  // loop for that would wake it for nothing.
  virtual bool windowExists() = 0;
  virtual bool windowVisible() = 0;
  virtual void hideWindow() = 0;
  // Ends the process, or closes the console instead, by the quit rules.
  virtual void terminate() = 0;
  // From here on terminate follows the quit rules.
  virtual void installAppHooks() = 0;
  // A hold of the voice key began or ended.
  virtual void voiceHold(bool) {}
};

// The table for side; hasWindow tells the logic whether a window can be
// shown at all. One side per process.
const MvWindowBridge* makeWindowBridge(WindowSide& side, bool hasWindow, MvGoEventFn goEvent);

// Hands an event to the logic; called on the main thread.
void sendWindowEvent(const std::string& name, const std::string& detail);

// What mvSetLoopback stored: the port (0 until set) and the hash, if any.
struct LoopbackValues {
  int32_t port = 0;
  std::optional<std::string> hash;
};
LoopbackValues loopbackValues();

// The side that has no window: nothing to show, hide or run scripts in.
WindowSide& windowlessSide();

}  // namespace mv::native
