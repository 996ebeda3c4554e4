#include "platform.h"

#include <unistd.h>

#include "native/runloop.h"
#include "service_launchd.h"
#include "service_systemd.h"

namespace mv {

namespace {

// Until the console window exists, the console opens in the web browser.
class BrowserConsole final : public WindowControl {
 public:
  explicit BrowserConsole(App& app) : app_(app) {}
  void showWindow(bool) override { openApp(app_); }

 private:
  App& app_;
};

// Until the local control socket exists, nobody answers a later launch,
// which then opens the console in the browser itself.
class NoLocalControl final : public LocalControl {
 public:
  void serveLocal() override {}
  bool askRunning(const std::string&) override { return false; }
};

}  // namespace

std::unique_ptr<ServiceManager> makeServiceManager(const std::string& homeDir) {
#if defined(__APPLE__)
  return std::make_unique<LaunchdAgent>(homeDir, ::getuid());
#else
  return std::make_unique<SystemdUserService>(homeDir);
#endif
}

Platform makePlatform(App& app) {
  Platform p;
  p.runLoop = native::makeMainRunLoop();
  p.window = std::make_unique<BrowserConsole>(app);
  p.local = std::make_unique<NoLocalControl>();
  return p;
}

}  // namespace mv
