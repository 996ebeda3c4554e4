/*
 * Decides how the console reaches the person: in the native window, in the browser, or through a
 * pairing run of the command-line tool whose address the window then shows. Each path that gives
 * the native side a page first records the console's origin with handOver_.setLoopback, then
 * passes NUL-terminated copies through the mv* functions. windowShown_ is set where the console is
 * put on screen, and from then on showWindow no longer starts pairing. Pairing runs on two
 * detached threads that share one OneShot, so pairInWindow returns without waiting for the tool.
 */
#include "console/window.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "console/deeplink.h"
#include "base/process.h"
#include "base/uri.h"
#include "console/windowbridge.h"

namespace mv {

namespace {

// Fires once and stays fired.
class OneShot {
 public:
  void fire() {
    std::lock_guard<std::mutex> lock(mu_);
    fired_ = true;
    cv_.notify_all();
  }
  bool waitFor(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mu_);
    // The flag is tested before sleeping, so a fire() that came earlier returns true at once;
    // false means the limit passed first.
    return cv_.wait_for(lock, limit, [&] { return fired_; });
  }
  bool fired() {
    std::lock_guard<std::mutex> lock(mu_);
    return fired_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool fired_ = false;
};

// nullopt means the file could not be opened; an empty file gives an empty text.
std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream data;
  data << in.rdbuf();
  return data.str();
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

void tellNative(int port, const std::string& hash) {
  CStr h = cstr(hash);
  mvSetLoopback(port, h.get());
}

}  // namespace

std::string startUrlFile(const Folders& f) { return joinPath(f.support, "start-url"); }

// The event callbacks hold this, so the window object must outlive every event still being
// handled.
ConsoleWindow::ConsoleWindow(App& app, const FaceTexts& texts, Notify notify, std::string cliPath)
    : app_(app),
      texts_(texts),
      notify_(notify),
      cliPath_(std::move(cliPath)),
      address_(app.hub, app.channel),
      handOver_(app.log, tellNative),
      events_(app.log, evalResults_, texts, joinPath(app.folders.support, "quit-note-shown"),
              WindowEventActions{notify, [this] { showWindow(false); },
                                 [this](const std::string& link) { openDeepLink(link); }}) {}

void ConsoleWindow::showWindow(bool evenUnlinked) {
  if (!windowAvailable()) {
    // No console window on this platform yet: the browser shows the
    // console, and the tool there offers pairing when it is needed.
    openApp(app_);
    return;
  }
  // An unlinked computer is sent to pairing only until the console has been on screen once in this
  // run.
  if (!evenUnlinked && !app_.hub.paired() && !windowShown_.load()) {
    pairInWindow();
    return;
  }
  showWindowAt("");
}

void ConsoleWindow::showWindowAt(const std::string& start) {
  std::string origin = address_.appURL();
  std::string target = origin + "/";
  if (!start.empty()) {
    auto u = parseUri(start);
    // Both sides are compared in lower case and only by scheme and authority; a start address that
    // differs there is dropped and the console's front page is shown.
    bool onOrigin = u && u->hasAuthority && toLower(u->scheme + "://" + u->authority) == toLower(origin);
    if (onOrigin) {
      // Written back as parsed: the scheme in lower case, the rest as it came.
      target = u->scheme + start.substr(u->scheme.size());
    } else {
      app_.log.logf("window: the start address is not on the console's origin — ignored");
    }
  }
  handOver_.setLoopback(origin);
  windowShown_.store(true);
  // Logs the origin, not target, so a start address's path, query and fragment stay out of the
  // log.
  app_.log.logf("window: showing %s", {origin});
  const char* devtoolsEnv = std::getenv("MIRRAVEL_DEVTOOLS");
  bool devtools = devtoolsEnv && std::string_view(devtoolsEnv) == "1";
  CStr url = cstr(target), o = cstr(origin), version = cstr("");
  mvShowWindow(url.get(), o.get(), version.get(), devtools);
}

// Leaves windowShown_ alone: a window made only to run a script does not count as shown, and
// showWindow(false) can still lead to pairing.
void ConsoleWindow::ensureWindow() {
  std::string origin = address_.appURL();
  handOver_.setLoopback(origin);
  CStr url = cstr(origin + "/"), o = cstr(origin), version = cstr("");
  mvEnsureWindow(url.get(), o.get(), version.get());
}

void ConsoleWindow::inPage(const std::string& script) {
  ensureWindow();
  CStr s = cstr(script);
  mvRunInWindow(s.get());
}

void ConsoleWindow::openDeepLink(const std::string& link) {
  DeepPath place = deepLinkPath(link);
  if (!place.ok) {
    app_.log.logf("link: not one of ours — ignored");
    return;
  }
  // The place in the link is given up here; showWindow picks the browser or pairing, or brings
  // back a window shown before.
  if (!windowAvailable() || !app_.hub.paired()) {
    showWindow(false);
    return;
  }
  std::string origin = address_.appURL();
  handOver_.setLoopback(origin);
  windowShown_.store(true);
  app_.log.logf("link: opening %s", {place.path});
  CStr url = cstr(origin + place.path), o = cstr(origin), version = cstr("");
  mvOpenURL(url.get(), o.get(), version.get());
}

void ConsoleWindow::pairInWindow() {
  // A leftover file must go before the tool starts, because the polling thread takes any readable
  // file here for the tool's answer.
  std::string startUrl = startUrlFile(app_.folders);
  ::unlink(startUrl.c_str());
  std::string appLog = joinPath(app_.folders.log, "app.log");
  int out = ::open(appLog.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  auto pid = startTool(cliPath_, {"open"}, out, environmentWith("MIRRAVEL_IN_APP", startUrl));
  if (!pid) {
    if (out >= 0) ::close(out);
    app_.log.logf("open: %v", {pid.error()});
    notify_(texts_.linkStartFailed, pid.error().text);
    return;
  }
  auto ended = std::make_shared<OneShot>();
  // Reaps the tool and closes the log only after it ended, then tells the polling thread through
  // ended.
  std::thread([child = pid.value(), out, ended] {
    waitTool(child);
    if (out >= 0) ::close(out);
    ended->fire();
  }).detach();
  // With the defaults this looks 160 times, 250 ms apart, so it gives up after about 40 seconds.
  // Both numbers are copied, so a later setPairingPatience does not touch a run under way.
  std::thread([this, startUrl, ended, tries = pairingTries_, poll = pairingPoll_] {
    for (int i = 0; i < tries; ++i) {
      if (auto address = readFile(startUrl)) {
        ::unlink(startUrl.c_str());
        showWindowAt(trimSpace(*address));
        return;
      }
      ended->waitFor(poll);
      // The tool may write the address and exit between the read above and this test, so its end
      // counts as a failure only when the file is absent.
      if (ended->fired() && !exists(startUrl)) {
        app_.log.logf("open: the pairing ended without a link (see app.log)");
        notify_(texts_.linkFailed, texts_.linkEnded);
        return;
      }
    }
    notify_(texts_.linkFailed, texts_.linkTimedOut);
  }).detach();
}

}  // namespace mv
