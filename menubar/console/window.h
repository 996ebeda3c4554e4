// What the console window should show, decided by the logic; the native
// side does the work behind the mv* bridge functions. Where the platform
// has no console window yet, the console opens in the web browser.
#pragma once

#include <atomic>
#include <chrono>
#include <string>

#include "console/consoleaddr.h"
#include "console/loopback.h"
#include "core/app.h"
#include "faces/windowcontrol.h"
#include "console/windowevents.h"

namespace mv {

class ConsoleWindow final : public WindowControl {
 public:
  ConsoleWindow(App& app, const FaceTexts& texts, Notify notify, std::string cliPath = kCliPath);

  // evenUnlinked: show the console even when this computer is not linked.
  void showWindow(bool evenUnlinked) override;
  void showWindowAt(const std::string& start);
  void ensureWindow();
  void inPage(const std::string& script);
  void openDeepLink(const std::string& link);
  // Runs the command-line tool so that it hands the pairing page's address
  // back to the window.
  void pairInWindow();
  // How often and how long pairing looks for the address: 160 looks, 250 ms
  // apart. Tests shorten it.
  void setPairingPatience(int tries, std::chrono::milliseconds every) {
    pairingTries_ = tries;
    pairingPoll_ = every;
  }

  void windowEvent(const std::string& name, const std::string& detail) { events_.windowEvent(name, detail); }

  EvalResults& evalResults() { return evalResults_; }
  HandOver& handOver() { return handOver_; }
  bool windowShown() const { return windowShown_.load(); }

 private:
  App& app_;
  const FaceTexts& texts_;
  Notify notify_;
  std::string cliPath_;
  ConsoleAddress address_;
  HandOver handOver_;
  EvalResults evalResults_;
  WindowEvents events_;
  // Set once the console was put on screen in this run; never cleared.
  std::atomic<bool> windowShown_{false};
  int pairingTries_ = 160;
  std::chrono::milliseconds pairingPoll_{250};
};

std::string startUrlFile(const Folders& f);

}  // namespace mv
