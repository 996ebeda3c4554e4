#include "platform.h"

#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <climits>
#include <thread>

#include "localsock.h"
#include "native/native_side.h"
#include "process.h"
#include "service_launchd.h"
#include "service_systemd.h"
#include "window.h"
#include "windowbridge.h"

namespace mv {

namespace {

// A desktop notification through notify-send, not waited for.
void notifySend(const std::string& title, const std::string& message) {
  std::thread([title, message] {
    // The lookup runs on the thread too, so the caller waits for neither; without the tool the
    // notification is dropped.
    auto tool = findOnPath("notify-send");
    if (tool) runTool(*tool, {"--app-name=Mirravel", "--", title, message}, Output::Discard);
  }).detach();
}

// Without the native module the companion still keeps the hub running:
// the main thread only waits for the session to end it.
class SignalWaitLoop final : public RunLoop {
 public:
  void run(std::function<void()> onReady, std::function<void()> onExit) override {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    // A signal handler may call only async-signal-safe functions. write is one, so the handler
    // just puts a byte in the pipe and run does the rest.
    wakeFd = fds[1];
    struct sigaction action {};
    action.sa_handler = [](int) { [[maybe_unused]] auto n = ::write(wakeFd, "x", 1); };
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    // The handlers are in place before onReady starts, so a signal that comes early leaves its
    // byte in the pipe for the read below.
    std::thread(std::move(onReady)).detach();
    char c;
    // The signal may also interrupt this read; EINTR goes round again and then finds the byte.
    while (::read(fds[0], &c, 1) < 0 && errno == EINTR) {
    }
    onExit();
  }

 private:
  // Static because a handler without captures can reach no object.
  static inline int wakeFd = -1;
};

std::string executableDir() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  // readlink writes no terminating zero, so the length comes from n.
  std::string path(buf, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/'));
}

// Without the native side there is no key source: the display "refused".
KeyBridge noKeys() {
  return {[](bool) { return true; }, [] { return int32_t{2}; }, [] {}, [](bool) {}, [](uint32_t, uint64_t) {}};
}

KeyBridge keysOf(const native::NativeKeys& k) {
  k.setGoKey(mvGoKey);
  return {k.trusted, k.start, k.openSettings, k.stayAwake, k.grab};
}

native::NativeSide* loadModule(Logger& log) {
  std::string dir = executableDir();
  std::string error;
  for (const std::string& candidate :
       {dir + "/" + native::kModuleName, dir + "/../lib/mirravel-desktop/" + native::kModuleName}) {
    void* module = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
      // The first open error is kept: it tells of the module beside the executable, not of the
      // fallback directory.
      if (error.empty()) error = ::dlerror();
      continue;
    }
    auto entry = reinterpret_cast<native::NativeSide* (*)()>(::dlsym(module, native::kEntryName));
    if (entry) return entry();
    error = ::dlerror();
  }
  log.logf("window: no native side, running without window and menu: %s", {error});
  return nullptr;
}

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
  auto console = std::make_unique<ConsoleWindow>(app, notifySend);
  // Moving the unique_ptr into p.window leaves the object where it is, so w stays valid in the
  // callbacks.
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
      [](const std::string& link) { mvGoEvent("deeplink", link.c_str()); },
  };
  p.local = std::make_unique<LocalSocket>(sockPath(app.folders), app.log, commands, w->evalResults());
  p.window = std::move(console);
  return p;
}

void loadNativeSide(App& app, Platform& platform) {
  native::NativeSide* side = loadModule(app.log);
  installWindowBridge(side ? side->windowBridge(&mvGoEvent) : nullptr);
  platform.runLoop = side ? side->makeRunLoop() : std::make_unique<SignalWaitLoop>();
  platform.keys = side ? keysOf(side->keys()) : noKeys();
}

}  // namespace mv
