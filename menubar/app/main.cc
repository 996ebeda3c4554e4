// The launcher: folders, the log, the flags, --status, then the lock or the
// running instance; only the instance that holds the lock loads the
// instance module. It carries its own C++ runtime (menubar/CMakeLists.txt),
// so a status run or a second launch loads libc alone.
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "console/deeplink.h"
#include "app/instance.h"
#include "app/localsock.h"
#include "app/modules.h"
#include "app/startup.h"
#include "base/namelock.h"
#include "core/carryover.h"

namespace mv {
namespace {

// The first argument that is a link of our scheme: how the desktop hands
// over a link it was asked to open. A link with a line break could not
// travel as one line, and no valid link has one.
std::string launchLink(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (isSchemeLink(arg) && arg.find_first_of("\r\n") == std::string_view::npos) return std::string(arg);
  }
  return {};
}

// "--voice down" and "--voice up": a compositor's key binding hands the
// hold-to-talk key's press and release to the running instance. It never
// starts one: a key press is no reason to open the companion.
int voiceCommand(const std::string& socket, int argc, const char* const* argv) {
  std::string_view state;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string_view(argv[i]) == "--voice") state = argv[i + 1];
  }
  if (state != "down" && state != "up") {
    std::fputs("mirravel-desktop: --voice takes down or up\n", stderr);
    return 2;
  }
  if (answerAt(socket, "voice " + std::string(state)) != "ok") {
    std::fputs("mirravel-desktop: Mirravel Desktop is not running\n", stderr);
    return 1;
  }
  return 0;
}

// The running instance's code lives in a module of its own: the listener's
// libraries cost a status run or a second launch more than all their work.
int runInstance(App& app, const std::string& link) {
  std::string error;
  auto entry = reinterpret_cast<RunInstanceFn>(openModule(kInstanceModule, kInstanceEntry, error));
  if (!entry) {
    app.log.logf("cannot start: %s", {error});
    return 1;
  }
  return entry(app, link.c_str());
}

int companionMain(int argc, const char* const* argv) {
  std::string home = userHomeDir();
  std::string stateDir = hubStateDir(std::getenv("MIRRAVEL_STATE"),
                                     joinPath(kInstallEnvDir, "user.env"), home);
  XdgVars vars = xdgVarsFromEnv();
  Folders folders = resolveFolders(home, stateDir, vars);
  ArgSet args(argc, argv);
  bool status = args.has("--status");
  std::string runNote = settleRunFolder(folders, vars.runtimeDir);
  // Another user on this machine may read the home folder: the log and the
  // console's cookies are for this user alone.
  PrivateFolder log = makePrivateFolder(folders.log);
  PrivateFolder support = makePrivateFolder(folders.support);
  makePrivateFolder(folders.cache);
  // Before anything reads the folders; a status run reads none of them.
  CarryOver carried = status ? CarryOver{} : carryOver(folders);

  App app(folders, std::move(args), makeServiceManager(folders.home));
  if (log == PrivateFolder::Narrowed) app.log.logf("folders: %s was open to others; now 0700", {folders.log});
  if (support == PrivateFolder::Narrowed) {
    app.log.logf("folders: %s was open to others; now 0700", {folders.support});
  }
  if (!status && !runNote.empty()) app.log.logf("%s", {runNote});
  if (!carried.logLine.empty()) app.log.logf("%s", {carried.logLine});
  app.startNotice = carried.notice;
  // During an upgrade the running instance may still be the earlier version.
  bool oldRunning = carried.outcome == CarryOver::Outcome::OldRunning;
  std::string running = oldRunning ? carried.oldSocket : sockPath(app.folders);

  if (status) {
    std::string line = app.hub.describe().text + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    return 0;
  }
  if (app.args.has("--voice")) return voiceCommand(running, argc, argv);
  if (app.args.has("--login") && !startsAtLogin(app.folders)) return 0;

  std::string link = launchLink(argc, argv);
  bool quiet = app.args.has("--login") || app.args.has("--background");
  std::string word = app.args.has("--window") ? "window" : "show";
  if (!link.empty()) word = "link " + link;
  // Kept for the life of the process, past this frame: its keeper runs on.
  static InstanceLock lock(lockPath(app.folders), app.folders.run != app.folders.support);
  LockTake took = oldRunning ? LockTake::Taken : lock.take();
  if (took == LockTake::Taken) {
    if (quiet) return 0;
    if (!askRunningAt(running, word)) openApp(app);
    return 0;
  }
  // A lock that cannot be had, or a fresh lock file where a running
  // instance's was removed, says nothing of who runs: the socket may still.
  // A quiet launch asks only whether anyone is there.
  if (askRunningAt(running, quiet ? "running" : word)) return 0;
  if (took == LockTake::Unavailable) {
    // With no file and no socket of ours to be had (a read-only home and
    // no runtime folder), a name in the system's memory keeps one instance.
    static NameLock lastResort = holdNameLock(lock.path());
    if (lastResort.state == NameLockState::OursElsewhere) {
      app.log.logf("lock: cannot take %s: %s; another instance holds its name", {lock.path(), lock.why()});
      return 0;
    }
    app.log.logf(lastResort.state == NameLockState::Held ? "lock: cannot take %s: %s; holding its name instead"
                                                         : "lock: cannot take %s: %s; running without it",
                 {lock.path(), lock.why()});
  }
  std::thread([&app] { keepLock(lock, app.log); }).detach();

  return runInstance(app, link);
}

}  // namespace
}  // namespace mv

int main(int argc, char** argv) {
  // A hub or client that goes away mid-write must not end the companion.
  std::signal(SIGPIPE, SIG_IGN);
  int status = mv::companionMain(argc, argv);
  std::fflush(nullptr);
  // Tasks still running hold references to the process-wide values; end
  // here without tearing those down under them.
  ::_exit(status);
}
