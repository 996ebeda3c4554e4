// Entry and start-up: the command line, the single-instance lock, the
// start-at-login choice, opening the console in the browser, and the
// first-run pairing watcher.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "prompts/clipcode.h"
#include "hub/control.h"
#include "prompts/dialogs.h"
#include "base/folders.h"
#include "hub/hubstate.h"
#include "base/log.h"
#include "base/netio.h"
#include "hub/service.h"
#include "voicekey/voicekeys.h"
#include "statusitem/statusitem.h"

namespace mv {

// The product's command-line tool; "open" opens the console in the browser.
inline constexpr char kCliPath[] = "/usr/local/mirravel/bin/mirravel";

// Every command-line argument after the program path, compared whole.
class ArgSet {
 public:
  ArgSet() = default;
  ArgSet(int argc, const char* const* argv);
  bool has(std::string_view arg) const { return args_.count(std::string(arg)) > 0; }

 private:
  std::set<std::string> args_;
};

// Shows the console to the person at the computer.
class WindowControl {
 public:
  virtual ~WindowControl() = default;
  virtual void showWindow(bool evenUnlinked) = 0;
};

// The running instance's local control socket and a later launch's client.
class LocalControl {
 public:
  virtual ~LocalControl() = default;
  virtual void serveLocal() = 0;
  virtual bool askRunning(const std::string& word) = 0;
};

// Process-wide values, made once before any task starts and read-only after.
struct App {
  App(Folders f, ArgSet a, std::unique_ptr<ServiceManager> manager);

  Folders folders;
  Logger log;
  ArgSet args;
  std::unique_ptr<ServiceManager> serviceManager;
  HubChannel channel;
  HubService service;
  HubState hub;
};

std::string loginOffMarker(const Folders& f);
std::string pairingMarker(const Folders& f);

bool startsAtLogin(const Folders& f);
void setStartAtLogin(App& app, bool on);

// Starts the command-line tool with "open"; its output goes to app.log.
void openApp(App& app);

// True when this process may run as the companion. The lock is kept in
// lockFile for the life of the process.
bool takeLock(const Folders& f, UniqueFd& lockFile);

// One pass of the first-run pairing watcher.
void checkPairing(App& app, WindowControl& window);

struct Platform {
  std::unique_ptr<StatusItem> statusItem;  // owns the main thread's run loop
  std::unique_ptr<WindowControl> window;
  std::unique_ptr<LocalControl> local;
  KeyBridge keys;
  const VoiceTexts* voiceTexts = &macVoiceTexts();  // what the voice watcher says, on this platform
  // The page's script runner (creates the window hidden when needed).
  std::function<void(const std::string& script)> inPage;
  std::unique_ptr<Dialogs> dialogs;
  std::unique_ptr<Opener> opener;
  std::unique_ptr<Clipboard> clipboard;
  std::string hubRestartHelp;  // the terminal command that restarts the hub, for the help page
};

}  // namespace mv
