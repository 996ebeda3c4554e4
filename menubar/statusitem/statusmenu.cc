/*
 * Runs the menu on two threads: one waits for clicks and handles them one after another, the other
 * brings the items up to date at each interval. onReady builds the items before it starts either
 * thread, because both work with the ids that build stores in items_. loopsMu_ covers the thread
 * handles and stopping_, so stop works whether it comes before, during or after the start. refresh
 * remembers what it last showed and touches the status item only when something differs.
 */
#include "statusitem/statusmenu.h"

#include <thread>

#include "statusitem/icons.h"
#include "base/pace.h"

namespace mv {

// Only actions is taken over; the other objects are kept as references, hubDown among them, and
// must outlive both loops.
StatusMenu::StatusMenu(App& app, const FaceTexts& texts, StatusItem& statusItem, WindowControl& window,
                       Opener& opener, const std::atomic<bool>& hubDown, MenuActions actions,
                       std::chrono::milliseconds refreshInterval)
    : app_(app),
      texts_(texts),
      statusItem_(statusItem),
      window_(window),
      opener_(opener),
      hubDown_(hubDown),
      actions_(std::move(actions)),
      refreshInterval_(refreshInterval) {}

void StatusMenu::onReady() {
  if (actions_.installAppHooks) actions_.installAppHooks();
  const ArgSet& args = app_.args;
  // --login and --background win over --window. With none of the three, the window opens only when
  // the hub is paired; --window opens it unpaired too, by passing true to showWindow.
  if (!args.has("--login") && !args.has("--background") && (args.has("--window") || app_.hub.paired())) {
    std::thread([this, evenUnlinked = args.has("--window")] { window_.showWindow(evenUnlinked); }).detach();
  }
  build();
  // Held until both threads are stored: stop either finds both handles or has set stopping_ first,
  // and then no loop starts.
  std::lock_guard<std::mutex> lock(loopsMu_);
  if (stopping_) return;
  clicks_ = std::thread([this] {
    // 0 comes back only after stop.
    const std::vector<ItemId> watched = {0,           items_.open,  items_.browser, items_.restart,
                                         items_.logs, items_.help,  items_.login,   items_.close};
    while (ItemId item = statusItem_.waitClick(watched)) handleClick(item);
  });
  // Runs after build, so the ids are filled in, and under loopsMu_, so the callback must not call
  // stop, which locks the same mutex.
  if (actions_.startWatchers) actions_.startWatchers(items_);
  refresher_ = std::thread([this] {
    std::unique_lock<std::mutex> loopLock(loopsMu_);
    while (!stopping_) {
      // Unlocked during the pass, so stop can set its flag while refresh is busy with the hub.
      loopLock.unlock();
      refresh();
      loopLock.lock();
      // stop ends this wait at once instead of after the interval; the predicate also catches a
      // flag set before the wait began.
      stopCv_.wait_until(loopLock, pacedDeadline(refreshInterval_), [this] { return stopping_; });
    }
  });
}

StatusMenu::~StatusMenu() { stop(); }

void StatusMenu::stop() {
  std::thread clicks, refresher;
  {
    // The handles are moved out so that the joins happen without the lock: the refresher needs it
    // to read stopping_ and could not end otherwise. A second call, such as the destructor's after
    // an explicit stop, finds empty handles and joins nothing. Neither loop may call this, as it
    // would join itself.
    std::lock_guard<std::mutex> lock(loopsMu_);
    stopping_ = true;
    clicks = std::move(clicks_);
    refresher = std::move(refresher_);
  }
  stopCv_.notify_all();
  statusItem_.stopWaits();
  if (clicks.joinable()) clicks.join();
  if (refresher.joinable()) refresher.join();
}

void StatusMenu::build() {
  StatusItem& s = statusItem_;
  s.setIcon(notConnectedIcon());
  s.setTooltip("Mirravel");
  items_.status = s.addItem("Starting…", "");
  s.addSeparator();
  items_.approve = s.addItem("Approve new browser…", "A browser where you signed in waits for your approval");
  items_.own = s.addItem(texts_.ownItem, texts_.ownTooltip);
  items_.connector = s.addItem("Connector request…", texts_.connectorTooltip);
  items_.open = s.addItem("Open Mirravel", "Open the Mirravel window");
  items_.browser = s.addItem("Open in your browser", "Open Mirravel in your web browser instead");
  items_.restart = s.addItem("Restart the hub", "Stop and start the Mirravel hub");
  items_.logs = s.addItem("Show logs", "Open the folder with the hub's logs");
  items_.help = s.addItem("Mirravel hub isn't running — help…", "What to do when the hub does not start again");
  s.addSeparator();
  items_.login = s.addCheckbox("Start when I log in", texts_.loginTooltip, startsAtLogin(app_.folders));
  s.addSeparator();
  items_.close =
      s.addItem("Close Mirravel Desktop", "Closes the window and this icon. The Mirravel service keeps running.");
  s.disable(items_.status);
  // Must agree with helpShown_ starting as false, since refresh acts only on a difference between
  // that and the flag.
  s.hide(items_.help);
}

void StatusMenu::refresh() {
  StatusItem& s = statusItem_;
  Status status = app_.hub.describe();
  // lastText_ holds no value at first, so the first pass replaces "Starting…" whatever the hub
  // says, even an empty text.
  if (status.text != lastText_) {
    s.setTitle(items_.status, status.text);
    s.setTooltip("Mirravel — " + status.text);
    s.setIcon(status.connected ? connectedIcon() : notConnectedIcon());
    s.setTitle(items_.open, app_.hub.paired() ? "Open Mirravel" : texts_.linkItem);
    if (app_.hub.paired()) {
      s.show(items_.browser);
    } else {
      s.hide(items_.browser);
    }
    lastText_ = status.text;
  }
  // Asking the item again for what it already shows would only wake the
  // main loop: the help item changes when the flag does.
  bool down = hubDown_.load();
  if (down != helpShown_) {
    if (down) {
      s.show(items_.help);
    } else {
      s.hide(items_.help);
    }
    helpShown_ = down;
  }
  // The companion serves without its item; the person hears so once a run.
  if (!unseenTold_ && actions_.notify) {
    // Asked again on each pass while the advice is empty; the first text that is not empty sets
    // the flag and ends the asking.
    std::string advice = s.unseenAdvice();
    if (!advice.empty()) {
      unseenTold_ = true;
      actions_.notify("Mirravel is running", advice);
    }
  }
}

// The ids are known only at run time, hence comparisons rather than a switch. An id that matches
// none does nothing.
void StatusMenu::handleClick(ItemId item) {
  if (item == items_.open) {
    window_.showWindow(false);
  } else if (item == items_.browser) {
    openApp(app_);
  } else if (item == items_.restart) {
    // The service manager may take a while; the menu keeps answering.
    std::thread([this] { app_.service.restartHub(); }).detach();
  } else if (item == items_.logs) {
    opener_.open(app_.folders.log);
  } else if (item == items_.help) {
    if (actions_.showHubHelp) actions_.showHubHelp();
  } else if (item == items_.login) {
    // The check mark is changed here and not by the click: a ticked item gives on = false and is
    // then unticked.
    bool on = !statusItem_.checked(items_.login);
    setStartAtLogin(app_, on);
    if (on) {
      statusItem_.check(items_.login);
    } else {
      statusItem_.uncheck(items_.login);
    }
  } else if (item == items_.close) {
    app_.log.logf("quit from the menu (the hub keeps running)");
    statusItem_.quit();
  }
}

}  // namespace mv
