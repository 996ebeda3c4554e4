#include "app/platform.h"

#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "app/localsock.h"
#include "prompts/clipcode.h"
#include "prompts/dialogs.h"
#include "native/native_side.h"
#include "base/process.h"
#include "hub/service_launchd.h"
#include "hub/service_systemd.h"
#include "app/modules.h"
#include "console/window.h"
#include "console/windowbridge.h"
#include "hub/watchdoghelp.h"

namespace mv {

namespace {

// Without the native module the companion still keeps the hub running:
// the main thread only waits for the session to end it, or for quit. The
// menu's state is kept so the logic reads back what it set.
class NoMenuStatusItem final : public StatusItem {
 public:
  void run(std::function<void()> onReady, std::function<void()> onExit) override {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    wakeFd = fds[1];
    struct sigaction action {};
    action.sa_handler = [](int) { [[maybe_unused]] auto n = ::write(wakeFd, "t", 1); };
    // The same ends as the native loop's (a terminal that goes sends SIGHUP).
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &action, nullptr);
    std::thread(std::move(onReady)).detach();
    char c = 0;
    while (::read(fds[0], &c, 1) < 0 && errno == EINTR) {
    }
    if (c == 't') onExit();
  }

  void setIcon(const StatusIcon&) override {}
  void setTooltip(const std::string&) override {}
  ItemId addItem(const std::string&, const std::string&) override { return nextId_++; }
  ItemId addCheckbox(const std::string&, const std::string&, bool on) override {
    ItemId id = nextId_++;
    setChecked(id, on);
    return id;
  }
  void addSeparator() override {}
  void setTitle(ItemId, const std::string&) override {}
  void disable(ItemId) override {}
  void check(ItemId item) override { setChecked(item, true); }
  void uncheck(ItemId item) override { setChecked(item, false); }
  bool checked(ItemId item) override {
    std::lock_guard<std::mutex> lock(mu_);
    // An id that was never set reads as false. The lookup inserts that default, so even this read
    // changes the map and needs the lock.
    return checks_[item];
  }
  void hide(ItemId) override {}
  void show(ItemId) override {}
  void quit() override {
    // The exchange lets just the first caller through; repeated quits write nothing more.
    if (quitAsked_.exchange(true)) return;
    [[maybe_unused]] auto n = ::write(wakeFd, "q", 1);
  }

 private:
  void setChecked(ItemId item, bool on) {
    std::lock_guard<std::mutex> lock(mu_);
    checks_[item] = on;
  }

  // Static because the signal handler is a lambda without captures and has no object to go
  // through.
  static inline int wakeFd = -1;
  std::atomic<ItemId> nextId_{1};
  std::atomic<bool> quitAsked_{false};
  std::mutex mu_;
  std::map<ItemId, bool> checks_;  // guarded by mu_
};

// Without the native side there is no key source: the display "refused".
KeyBridge noKeys() {
  return {[](bool) { return true; }, [] { return KeySourceState::Refused; }, [] {}, [](bool) {},
          [](uint32_t, uint64_t, const std::string&) {}};
}

KeyBridge keysOf(const native::NativeKeys& k) {
  // The module gets its key callback before its start function is handed out, so no key source can
  // be started without one.
  k.setGoKey(mvGoKey);
  return {k.trusted, k.start, k.openSettings, k.stayAwake,
          [grab = k.grab](uint32_t code, uint64_t flags, const std::string& trigger) {
            grab(code, flags, trigger.c_str());
          }};
}

native::NativeSide* loadModule(Logger& log) {
  std::string error;
  auto entry = reinterpret_cast<native::NativeSide* (*)()>(openModule(native::kModuleName, native::kEntryName, error));
  if (entry) return entry();
  log.logf("window: no native side, running without window and menu: %s", {error});
  return nullptr;
}

}  // namespace

Platform makePlatform(App& app) {
  Platform p;
#if defined(__APPLE__)
  p.face = Face::Mac;
  p.dialogs = std::make_unique<OsascriptDialogs>();
  p.opener = std::make_unique<MacOpener>();
  p.clipboard = std::make_unique<PasteboardClipboard>();
  p.hubRestartHelp = launchdRestartHelp();
#else
  p.face = Face::Linux;
  p.dialogs = std::make_unique<ZenityDialogs>(notificationsNameEntry(std::getenv("XDG_CURRENT_DESKTOP")));
  p.opener = std::make_unique<XdgOpener>();
  p.clipboard = std::make_unique<DesktopClipboard>();
  p.hubRestartHelp = systemdRestartHelp();
#endif
  Dialogs* dialogs = p.dialogs.get();
  auto console = std::make_unique<ConsoleWindow>(
      app, p.texts(), [dialogs](const std::string& title, const std::string& message) { dialogs->notify(title, message); });
  ConsoleWindow* w = console.get();
  startWindowEvents([w](const std::string& name, const std::string& detail) { w->windowEvent(name, detail); });
  LocalCommands commands{
      [w](bool evenUnlinked) { w->showWindow(evenUnlinked); },
      [] { mvHideWindow(); },
      [] { return mvWindowVisible(); },
      [](const std::string& script) {
        CStr s = cstr(script);
        mvEvalInWindow(s.get());
      },
      [] { mvTerminate(); },
      [](const std::string& link) {
        CStr l = cstr(link);
        mvHandleURL(l.get());
      },
      [](bool down) { voiceFromCommand(down); },
  };
  p.local = std::make_unique<LocalSocket>(sockPath(app.folders), app.log, commands, w->evalResults(), LocalLimits{},
                                          app.folders.run != app.folders.support);
  p.inPage = [w](const std::string& script) { w->inPage(script); };
  p.window = std::move(console);
  return p;
}

void loadNativeSide(App& app, Platform& platform) {
  native::NativeSide* side = loadModule(app.log);
  installWindowBridge(side ? side->windowBridge(&mvGoEvent, app.folders.support, app.folders.cache, platform.face)
                           : nullptr);
  platform.statusItem = side ? side->makeStatusItem() : std::make_unique<NoMenuStatusItem>();
  std::optional<native::NativeKeys> keys;
  if (side) keys = side->keys();
  platform.keys = keys ? keysOf(*keys) : noKeys();
#if defined(__APPLE__)
  platform.voiceTexts = &macVoiceTexts();
#else
  platform.voiceTexts = &linuxVoiceTexts(keys && keys->throughDesktop);
#endif
}

}  // namespace mv
