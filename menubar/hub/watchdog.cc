/*
 * Turns periodic probe results into restarts and, when those don't help, a notice. A detached
 * thread loops over sleep and step; step asks probeHub, counts failures and runs the actions that
 * startWatchdog plugged in. One good or ignored check clears every counter.
 */
#include "hub/watchdog.h"
#include "base/pace.h"

#include <thread>

namespace mv {

std::string Watchdog::step() {
  int h = probe();
  if (h == healthOK) return reset("healthy");
  if (h == healthIgnore) return reset("ignored");
  ++fails;
  if (gaveUp) return "gave up";
  if (fails < 2) return "waiting";
  // With every check failing, restarts fall on failing checks 2, 6, 10, 14 and 18, and the notice
  // on check 22, since the fifth restart also gets its four checks.
  ++sinceTry;
  if (tries > 0) {
    if (sinceTry < 4) return "waiting";
    if (tries >= 5) {
      gaveUp = true;
      if (hubDown) hubDown->store(true);
      giveUp();
      return "notified";
    }
  }
  ++tries;
  sinceTry = 0;
  restart();
  return "restarted";
}

std::string Watchdog::reset(const std::string& word) {
  // Must test gaveUp before it is cleared below. An ignored result clears it too, but without
  // calling recovered.
  if (gaveUp && recovered && word == "healthy") recovered();
  fails = tries = sinceTry = 0;
  gaveUp = false;
  if (hubDown) hubDown->store(false);
  return word;
}

void Watchdog::run(std::chrono::seconds interval, Logger& log,
                   const std::function<void(std::chrono::seconds)>& sleep) {
  for (;;) {
    sleep(interval);
    std::string word = step();
    if (word == "healthy" || word == "ignored") continue;
    log.logf("hub watchdog: %s (failing checks %d, restarts %d)", {word, fails, tries});
  }
}

int probeHub(const HubChannel& channel, HubState& hub, HubService& service) {
  if (channel.hubAnswers()) return healthOK;
  // A state file that cannot be read may be the silent hub's own doing.
  LinkState link = hub.linkState();
  if ((link.linked || link.unknown) && service.hubLoaded()) return healthFailing;
  return healthIgnore;
}

void tellHubDown(Dialogs& dialogs, const std::function<void()>& showHelp) {
  bool help = dialogs.ask("Mirravel hub isn't running",
                          "Mirravel couldn't restart it after 5 tries, so your other devices can't reach this "
                          "computer. Click Help to see what to do.",
                          "Help", "Close", false, 0);
  if (help) showHelp();
}

void startWatchdog(WatchedHub watched, Dialogs& dialogs, std::function<void()> showHelp,
                   std::atomic<bool>& hubDown) {
  // The thread is detached and WatchedHub copies only references, so dialogs, hubDown and
  // everything in watched must outlive it.
  std::thread([watched, &dialogs, showHelp = std::move(showHelp), &hubDown] {
    Watchdog dog;
    dog.probe = [watched] { return probeHub(watched.channel, watched.hub, watched.service); };
    dog.restart = [watched] { watched.service.restartHub(); };
    // The dialog waits for the user; the checks go on meanwhile.
    dog.giveUp = [&dialogs, showHelp] { std::thread([&dialogs, showHelp] { tellHubDown(dialogs, showHelp); }).detach(); };
    dog.hubDown = &hubDown;
    dog.run(std::chrono::seconds(60), watched.log, [](std::chrono::seconds d) { pacedSleep(d); });
  }).detach();
}

}  // namespace mv
