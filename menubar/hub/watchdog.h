// Keeps the hub running without fighting it: a probe once a minute, a
// restart after two failing checks, four checks for each restart to take
// effect, and after five restarts one dialog and the menu's help item.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

#include "base/log.h"
#include "faces/dialogs.h"
#include "hub/control.h"
#include "hub/hubstate.h"
#include "hub/service.h"

namespace mv {

enum HubHealth : int {
  healthOK = 0,       // the hub answered
  healthIgnore = 1,   // no answer, but nothing to repair (not linked, or not loaded)
  healthFailing = 2,  // no answer although linked and loaded; any other value counts the same
};

// The decision logic over counters; probe and actions are passed in. The
// record belongs to the watchdog's thread; only hubDown is shared.
struct Watchdog {
  std::function<int()> probe;
  std::function<void()> restart;
  std::function<void()> giveUp;
  std::function<void()> recovered;  // optional
  int fails = 0;                    // failing checks in a row
  int tries = 0;                    // restarts since the last good check
  int sinceTry = 0;                 // failing checks since the last restart
  bool gaveUp = false;
  std::atomic<bool>* hubDown = nullptr;  // set while given up; read by the menu

  // One check; returns "healthy", "ignored", "waiting", "restarted",
  // "notified" or "gave up".
  std::string step();
  std::string reset(const std::string& word);
  // Forever: sleep the interval, step, log what is not healthy.
  [[noreturn]] void run(std::chrono::seconds interval, Logger& log,
                        const std::function<void(std::chrono::seconds)>& sleep);
};

int probeHub(const HubChannel& channel, HubState& hub, HubService& service);

// The give-up question; "Help" opens the help page through showHelp.
void tellHubDown(Dialogs& dialogs, const std::function<void()>& showHelp);

// The hub it watches, and where it writes what it sees.
struct WatchedHub {
  const HubChannel& channel;
  HubState& hub;
  HubService& service;
  Logger& log;
};

// Starts the watchdog's thread, checking every 60 s.
void startWatchdog(WatchedHub watched, Dialogs& dialogs, std::function<void()> showHelp,
                   std::atomic<bool>& hubDown);

}  // namespace mv
