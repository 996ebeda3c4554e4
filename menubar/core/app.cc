/*
 * Builds the state the companion's pieces share, keeps the start-at-login choice and opens the
 * console through the command-line tool. The choice is stored as a marker file that means "off",
 * so with no marker the companion starts at login.
 */
#include "core/app.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "base/process.h"

namespace mv {

ArgSet::ArgSet(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) args_.insert(argv[i]);
}

// Members are built in the order the struct declares them: log needs folders, service needs the
// manager and log, and hub needs channel and service, so keep that order.
App::App(Folders f, ArgSet a, std::unique_ptr<ServiceManager> manager)
    : folders(std::move(f)),
      log(joinPath(folders.log, "menubar.log")),
      args(std::move(a)),
      serviceManager(std::move(manager)),
      channel(joinPath(folders.state, "control.sock")),
      service(*serviceManager, log),
      hub(folders.state, channel, service, &log) {}

std::string loginOffMarker(const Folders& f) { return joinPath(f.support, "menubar-login-off"); }

bool startsAtLogin(const Folders& f) {
  struct stat st {};
  return ::stat(loginOffMarker(f).c_str(), &st) != 0;
}

void setStartAtLogin(App& app, bool on) {
  if (on) {
    ::unlink(loginOffMarker(app.folders).c_str());
  } else {
    writeFile(loginOffMarker(app.folders), "off\n");
  }
  app.log.logf("start when I log in: %v", {on});
}

void openApp(App& app) {
  std::string appLog = joinPath(app.folders.log, "app.log");
  // If this fails, out is negative and the tool is started all the same; hence the tests before
  // each close.
  int out = ::open(appLog.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  // A second launch ends at once; the tool goes on opening the browser.
  auto pid = startTool(kCliPath, {"open"}, out, Lifetime::Own);
  if (!pid) {
    if (out >= 0) ::close(out);
    app.log.logf("open: %v", {pid.error()});
    return;
  }
  // The tool's exit status is never looked at; waiting only reaps it.
  std::thread([child = pid.value(), out] {
    waitTool(child);
    if (out >= 0) ::close(out);
  }).detach();
}

}  // namespace mv
