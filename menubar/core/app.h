// What every running piece of the companion shares: the folders, the log,
// the command line and the hub link, made once at start and read-only after;
// and the start-at-login choice and the browser's console, which the menu
// and the window both offer.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "base/folders.h"
#include "base/log.h"
#include "hub/control.h"
#include "hub/hubstate.h"
#include "hub/service.h"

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
  // A notification the running instance shows once at start; "" for none.
  std::string startNotice;
};

std::string loginOffMarker(const Folders& f);
bool startsAtLogin(const Folders& f);
void setStartAtLogin(App& app, bool on);

// Starts the command-line tool with "open"; its output goes to app.log.
void openApp(App& app);

}  // namespace mv
