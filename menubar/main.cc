#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "approve.h"
#include "clipcode.h"
#include "connector.h"
#include "platform.h"
#include "startup.h"
#include "statusmenu.h"
#include "watchdog.h"
#include "watchdoghelp.h"

namespace mv {
namespace {

int companionMain(int argc, const char* const* argv) {
  std::string home = userHomeDir();
  std::string stateDir = hubStateDir(std::getenv("MIRRAVEL_STATE"),
                                     joinPath(kInstallEnvDir, "user.env"), home);
  Folders folders = resolveFolders(home, stateDir);
  makeFolders(folders.log);
  makeFolders(folders.support);

  App app(folders, ArgSet(argc, argv), makeServiceManager(folders.home));

  if (app.args.has("--status")) {
    std::string line = app.hub.describe().text + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    return 0;
  }
  if (app.args.has("--login") && !startsAtLogin(app.folders)) return 0;

  Platform platform = makePlatform(app);
  UniqueFd lockFile;
  if (!takeLock(app.folders, lockFile)) {
    if (app.args.has("--login") || app.args.has("--background")) return 0;
    if (!platform.local->askRunning(app.args.has("--window") ? "window" : "show")) openApp(app);
    return 0;
  }

  app.log.logf("menu bar app started (state %s)", {app.folders.state});
  std::thread([&] { platform.local->serveLocal(); }).detach();
  app.service.ensureHubLoaded();
  std::thread([&] {
    std::this_thread::sleep_for(std::chrono::seconds(4));
    for (;;) {
      checkPairing(app, *platform.window);
      std::this_thread::sleep_for(std::chrono::seconds(10));
    }
  }).detach();
  std::atomic<bool> hubDown{false};
  auto showHelp = [&] { showHubHelp(app.folders, app.log, *platform.opener, platform.hubRestartHelp); };
  startWatchdog(app, *platform.dialogs, showHelp, hubDown);
  loadNativeSide(app, platform);
  // The watchers that the menu starts once it is built, in this order.
  std::unique_ptr<Approvals> approvals;
  std::unique_ptr<Connector> connector;
  SignInCodeWatcher signInCodes(app.channel, *platform.clipboard, realClock());
  auto startWatchers = [&](const MenuItems& items) {
    approvals = std::make_unique<Approvals>(app, *platform.dialogs, *platform.statusItem, items.approve, items.own);
    connector = std::make_unique<Connector>(app, *platform.dialogs, *platform.statusItem, items.connector);
    std::thread([&] { approvals->watchApprovals(); }).detach();
    std::thread([&] { connector->watchConnector(); }).detach();
    std::thread([&] { signInCodes.run(); }).detach();
  };
  // The window side's quit and reopen hooks and the voice watcher join the
  // menu here as they arrive.
  StatusMenu menu(app, *platform.statusItem, *platform.window, *platform.opener, hubDown,
                  MenuActions{.installAppHooks = {}, .showHubHelp = showHelp, .startWatchers = startWatchers});
  platform.statusItem->run([&] { menu.onReady(); }, [&] { app.log.logf("menu bar app stopped"); });
  // The menu's loops and the watchdog still run and use the values above:
  // end the process before they are torn down.
  std::fflush(nullptr);
  ::_exit(0);
}

}  // namespace
}  // namespace mv

int main(int argc, char** argv) {
  // A hub or client that goes away mid-write must not end the companion.
  std::signal(SIGPIPE, SIG_IGN);
  int status = mv::companionMain(argc, argv);
  std::fflush(nullptr);
  // Tasks still running hold references to the process-wide values; end
  // here without tearing those down under them.
  ::_exit(status);
}
