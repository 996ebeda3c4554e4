/*
 * Holds the start-up decisions, which rest on small files in the support folder: a lock on one
 * decides which process runs, the presence of another turns off the start at login, and the age of
 * a third tells whether the pairing window was already opened. It also builds the App value that
 * the rest of the program shares.
 */
#include "app/startup.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "base/timefmt.h"

namespace mv {

ArgSet::ArgSet(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) args_.insert(argv[i]);
}

// Members are initialized in the order the struct declares them, and later ones use earlier ones:
// log needs folders, service needs serviceManager and log, hub needs channel and service.
// Reordering the fields would break this. manager must not be null.
App::App(Folders f, ArgSet a, std::unique_ptr<ServiceManager> manager)
    : folders(std::move(f)),
      log(joinPath(folders.log, "menubar.log")),
      args(std::move(a)),
      serviceManager(std::move(manager)),
      channel(joinPath(folders.state, "control.sock")),
      service(*serviceManager, log),
      hub(folders.state, channel, service) {}

std::string loginOffMarker(const Folders& f) { return joinPath(f.support, "menubar-login-off"); }
std::string pairingMarker(const Folders& f) { return joinPath(f.support, "pairing-opened"); }

namespace {

bool writeFile(const std::string& path, std::string_view data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // A short write counts as a failure, and so does an error that close reports.
  bool ok = ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
  return ::close(fd) == 0 && ok;
}

}  // namespace

bool startsAtLogin(const Folders& f) {
  struct stat st {};
  // No marker means yes, so starting at login is the default. Only the file's presence counts, not
  // its text.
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
  int out = ::open(appLog.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  auto pid = startTool(kCliPath, {"open"}, out);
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

bool takeLock(const Folders& f, UniqueFd& lockFile) {
  UniqueFd fd(::open(joinPath(f.support, "menubar.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (fd.get() < 0) return true;  // run without a lock rather than not at all
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return false;
  // The flock lasts while this descriptor is open, so it moves to the caller; closing it here
  // would release the lock.
  lockFile = std::move(fd);
  return true;
}

void checkPairing(App& app, WindowControl& window) {
  LinkState link = app.hub.linkState();
  if (link.linked) return;
  std::string marker = pairingMarker(app.folders);
  struct stat st {};
  bool fresh = false;
  if (::stat(marker.c_str(), &st) == 0) {
    auto modified = WallTime(std::chrono::duration_cast<WallTime::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    // The marker counts only if it is no older than the unlinking. Unlinked at 10:00 with a marker
    // from 09:50, the window opens and the marker is rewritten; the next pass finds it newer than
    // 10:00 and stops.
    fresh = !link.since || modified >= *link.since;
  }
  if (fresh) return;
  writeFile(marker, formatRfc3339(std::chrono::system_clock::now()));  // a failure is ignored
  app.log.logf("not linked to an account: opening the pairing page in the Mirravel window");
  window.showWindow(false);
}

}  // namespace mv
