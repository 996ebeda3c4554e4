#include "app/instance.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "prompts/approve.h"
#include "prompts/clipcode.h"
#include "prompts/connector.h"
#include "statusitem/icons.h"
#include "app/platform.h"
#include "core/carryover.h"
#include "statusitem/statusmenu.h"
#include "voicekey/voicekeys.h"
#include "hub/watchdog.h"
#include "hub/watchdoghelp.h"
#include "console/windowbridge.h"
#include "base/filelimit.h"
#include "base/pace.h"

namespace mv {
namespace {

int runInstance(App& app, const std::string& link) {
  // Before anything opens a descriptor: the listener sizes itself by the limit.
  raiseOpenFileLimit();
  Platform platform = makePlatform(app);
  app.log.logf("menu bar app started (state %s)", {app.folders.state});
  if (!app.startNotice.empty()) platform.dialogs->notify(kCarryOverTitle, app.startNotice);
  std::thread([&] { platform.local->serveLocal(); }).detach();
  app.service.ensureHubLoaded();
  std::thread([&] {
    std::this_thread::sleep_for(std::chrono::seconds(4));
    for (;;) {
      checkPairing(app, *platform.window);
      pacedSleep(std::chrono::seconds(10));
    }
  }).detach();
  std::atomic<bool> hubDown{false};
  auto showHelp = [&] { showHubHelp(app.folders, app.log, *platform.opener, platform.texts(), platform.hubRestartHelp); };
  startWatchdog({app.channel, app.hub, app.service, app.log}, *platform.dialogs, showHelp, hubDown);
  loadNativeSide(app, platform);
  // The watchers that the menu starts once it is built, in this order.
  std::unique_ptr<Approvals> approvals;
  std::unique_ptr<Connector> connector;
  SignInCodeWatcher signInCodes(app.channel, *platform.clipboard, realClock());
  VoicePage voicePage{platform.inPage, [] { return mvWindowExists(); },
                      [&](const std::string& title, const std::string& message) {
                        platform.dialogs->notify(title, message);
                      },
                      [](bool down) { mvVoiceHold(down); }};
  VoiceWatcher voice(app.hub, app.channel, app.log, platform.keys, voicePage, *platform.voiceTexts);
  auto startWatchers = [&](const MenuItems& items) {
    approvals = std::make_unique<Approvals>(app, *platform.dialogs, platform.texts(), *platform.statusItem,
                                            items.approve, items.own);
    connector = std::make_unique<Connector>(app, *platform.dialogs, platform.texts(), *platform.statusItem,
                                            items.connector);
    std::thread([&] { approvals->watchApprovals(); }).detach();
    std::thread([&] { connector->watchConnector(); }).detach();
    startVoiceKeys(voicePage);  // lets the key source's callback through
    std::thread([&] { voice.run(); }).detach();
    std::thread([&] { signInCodes.run(); }).detach();
  };
  StatusMenu menu(app, platform.texts(), *platform.statusItem, *platform.window, *platform.opener, hubDown,
                  MenuActions{.installAppHooks = [] { mvInstallAppHooks(); },
                              .showHubHelp = showHelp,
                              .startWatchers = startWatchers,
                              .notify = [&](const std::string& title, const std::string& message) {
                                platform.dialogs->notify(title, message);
                              }});
  platform.statusItem->prepareIcons(allStatusIcons());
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

// C linkage keeps the name unmangled, so the lookup by kInstanceEntry finds it. A null link
// becomes an empty string, meaning no link.
extern "C" __attribute__((visibility("default"))) int mvRunInstance(mv::App& app, const char* link) {
  return mv::runInstance(app, link ? link : "");
}
