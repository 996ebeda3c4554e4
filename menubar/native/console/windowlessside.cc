/*
 * Serves the bridge's window calls where no window can exist: requests to show, hide or run
 * scripts fall away, and queries answer false. Only an evaluation reports back, and only
 * termination acts, through the main loop.
 */
#include "faces/windoweventnames.h"
#include "native/gtkloop.h"
#include "native/console/windowside.h"

namespace mv::native {

namespace {

class WindowlessSide final : public WindowSide {
 public:
  void showWindow(const std::string&, const std::string&, const std::string&, bool) override {}
  void ensureWindow(const std::string&, const std::string&, const std::string&) override {}
  void openURL(const std::string&, const std::string&, const std::string&) override {}
  void runInWindow(const std::string&) override {}
  void evalInWindow(const std::string&) override { sendWindowEvent(windowevent::kEval, "error: no window"); }
  bool windowExists() override { return false; }  // any thread
  bool windowVisible() override { return false; }
  void hideWindow() override {}
  // No window to close instead: the application ends as on the session's request.
  void terminate() override { terminateMainLoop(); }
  void installAppHooks() override {}
};

}  // namespace

WindowSide& windowlessSide() {
  // Made on the first call and kept until the process exits, so callers hold the reference without
  // owning it.
  static WindowlessSide side;
  return side;
}

}  // namespace mv::native
