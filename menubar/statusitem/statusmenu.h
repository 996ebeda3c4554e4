// The status item's menu: built once when the run loop is ready, kept up
// to date by a refresh loop, and answered by a click loop.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "faces/dialogs.h"
#include "faces/facetexts.h"
#include "core/app.h"
#include "faces/windowcontrol.h"
#include "faces/statusitem.h"

namespace mv {

struct MenuItems {
  ItemId status = 0;     // the status line, disabled
  ItemId approve = 0;    // owned by the approvals watcher
  ItemId own = 0;        // owned by the approvals watcher
  ItemId connector = 0;  // owned by the connector watcher
  ItemId open = 0;
  ItemId browser = 0;  // shown only while this computer is linked
  ItemId restart = 0;
  ItemId logs = 0;
  ItemId help = 0;  // shown only while the watchdog has given up
  ItemId login = 0;
  ItemId close = 0;
};

// What the menu calls but does not own.
struct MenuActions {
  std::function<void()> installAppHooks;  // the quit and reopen hooks of the window side
  std::function<void()> showHubHelp;
  // Starts the watchers that own the approval and connector items.
  std::function<void(const MenuItems&)> startWatchers;
  // A notification for the person (Dialogs::notify).
  std::function<void(const std::string& title, const std::string& message)> notify;
};

class StatusMenu {
 public:
  StatusMenu(App& app, const FaceTexts& texts, StatusItem& statusItem, WindowControl& window, Opener& opener,
             const std::atomic<bool>& hubDown, MenuActions actions,
             std::chrono::milliseconds refreshInterval = std::chrono::seconds(2));

  ~StatusMenu();  // stops the loops
  StatusMenu(const StatusMenu&) = delete;
  StatusMenu& operator=(const StatusMenu&) = delete;

  // The ready callback: builds the menu and starts the click and refresh
  // loops on threads of their own, then returns.
  void onReady();
  // Ends both loops and waits for them. The app ends its process instead;
  // tests that make many menus in one process need it.
  void stop();

  const MenuItems& items() const { return items_; }

  // One pass of the refresh loop.
  void refresh();
  // Handles one click to the end.
  void handleClick(ItemId item);

 private:
  void build();

  App& app_;
  const FaceTexts& texts_;
  StatusItem& statusItem_;
  WindowControl& window_;
  Opener& opener_;
  const std::atomic<bool>& hubDown_;
  MenuActions actions_;
  std::chrono::milliseconds refreshInterval_;
  MenuItems items_;
  std::optional<std::string> lastText_;  // the refresh loop's own
  bool helpShown_ = false;               // the refresh loop's own; build hides the item
  bool unseenTold_ = false;              // the refresh loop's own
  std::mutex loopsMu_;
  std::condition_variable stopCv_;
  bool stopping_ = false;  // guarded by loopsMu_
  std::thread clicks_, refresher_;  // guarded by loopsMu_
};

}  // namespace mv
