#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "deeplink.h"
#include "approve.h"
#include "clipcode.h"
#include "connector.h"
#include "platform.h"
#include "startup.h"
#include "windowbridge.h"
#include "statusmenu.h"
#include "voicekeys.h"
#include "watchdog.h"
#include "watchdoghelp.h"

namespace mv {
namespace {

// The first argument that is a link of our scheme: how the desktop hands
// over a link it was asked to open. A link with a line break could not
// travel as one line, and no valid link has one.
std::string launchLink(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (isSchemeLink(arg) && arg.find_first_of("\r\n") == std::string_view::npos) return std::string(arg);
  }
  return {};
}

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
  std::string link = launchLink(argc, argv);
  UniqueFd lockFile;
  if (!takeLock(app.folders, lockFile)) {
    if (app.args.has("--login") || app.args.has("--background")) return 0;
    std::string word = app.args.has("--window") ? "window" : "show";
    if (!link.empty()) word = "link " + link;
    if (!platform.local->askRunning(word)) openApp(app);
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
  VoicePage voicePage{platform.inPage, [] { return mvWindowExists(); },
                      [&](const std::string& title, const std::string& message) {
                        platform.dialogs->notify(title, message);
                      }};
  VoiceWatcher voice(app.hub, app.channel, app.log, platform.keys, voicePage);
  auto startWatchers = [&](const MenuItems& items) {
    approvals = std::make_unique<Approvals>(app, *platform.dialogs, *platform.statusItem, items.approve, items.own);
    connector = std::make_unique<Connector>(app, *platform.dialogs, *platform.statusItem, items.connector);
    std::thread([&] { approvals->watchApprovals(); }).detach();
    std::thread([&] { connector->watchConnector(); }).detach();
    startVoiceKeys(voicePage);  // lets the key source's callback through
    std::thread([&] { voice.run(); }).detach();
    std::thread([&] { signInCodes.run(); }).detach();
  };
  StatusMenu menu(app, *platform.statusItem, *platform.window, *platform.opener, hubDown,
                  MenuActions{.installAppHooks = [] { mvInstallAppHooks(); },
                              .showHubHelp = showHelp,
                              .startWatchers = startWatchers});
  platform.statusItem->run(
      [&] {
        menu.onReady();
        // A link this launch was given arrives once the instance is ready.
        if (!link.empty()) mvHandleURL(link.c_str());
      },
      [&] { app.log.logf("menu bar app stopped"); });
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
