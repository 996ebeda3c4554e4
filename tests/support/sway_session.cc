/*
 * Runs sway as a child and finds out how to reach it by watching its runtime folder. start
 * prepares the folder and config, launches sway through a shell, then polls until the display and
 * IPC sockets appear and a query is answered. ask and picture each run a short-lived client
 * against the names found there, so they need a start that succeeded.
 */
#include "support/sway_session.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include "support/temp_dir.h"

namespace mvtest {

using namespace std::chrono_literals;

namespace {

constexpr uid_t kNobody = 65534;

EnvChanges clientEnv(const std::string& runtime, const std::string& display, const std::string& ipc) {
  // DISPLAY is removed so that a client cannot turn to an X server of the surrounding session.
  return {{"XDG_RUNTIME_DIR", runtime}, {"WAYLAND_DISPLAY", display}, {"SWAYSOCK", ipc}, {"DISPLAY", std::nullopt}};
}

}  // namespace

SwaySession::~SwaySession() {
  if (sway_) {
    // The shell and setpriv both replace themselves by exec, so this pid is sway's own and the
    // signal reaches it directly.
    sway_->signal(SIGTERM);
    if (!sway_->wait(5s)) sway_->signal(SIGKILL);
  }
}

bool SwaySession::start(const std::string& folder) {
  for (const char* tool : {"/usr/bin/sway", "/usr/bin/swaymsg", "/usr/bin/grim", "/usr/bin/setpriv"}) {
    if (!std::filesystem::exists(tool)) {
      why_ = std::string(tool) + " is missing (scripts/install-deps.sh installs it)";
      return false;
    }
  }
  runtime_ = folder + "/run";
  std::filesystem::create_directories(runtime_);
  chmod(runtime_.c_str(), 0700);
  std::string config = folder + "/sway.conf";
  writeText(config, "xwayland disable\noutput HEADLESS-1 resolution 1280x800\n");
  std::vector<std::string> command = {"/usr/bin/sway", "-c", config};
  if (geteuid() == 0) {
    // nobody passes through the folder to its own.
    chmod(folder.c_str(), 0711);
    // The folder has mode 0700, so sway running as nobody could not use it unless nobody owned it.
    if (chown(runtime_.c_str(), kNobody, kNobody) != 0) {
      why_ = "could not hand the runtime folder to nobody";
      return false;
    }
    command.insert(command.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  }
  // Its chatter goes to a log beside it, not into the test's output.
  command.insert(command.begin(), {"-c", "exec \"$@\" 2>\"$0\"", folder + "/sway.log"});
  // Process puts /bin/sh in front, so the log path becomes $0 and the rest "$@". The shell opens
  // the log before setpriv changes the user, so nobody needs no right to write there.
  sway_ = std::make_unique<Process>(
      "/bin/sh", command,
      EnvChanges{{"HOME", runtime_},
                 {"XDG_RUNTIME_DIR", runtime_},
                 {"WAYLAND_DISPLAY", std::nullopt},
                 {"DISPLAY", std::nullopt},
                 {"SWAYSOCK", std::nullopt},
                 {"WLR_BACKENDS", "headless"},
                 {"WLR_RENDERER", "pixman"},
                 {"WLR_LIBINPUT_NO_DEVICES", "1"},
                 {"WLR_HEADLESS_OUTPUTS", "1"},
                 {"XDG_CURRENT_DESKTOP", "sway"},
                 {"XDG_SESSION_TYPE", "wayland"}});
  bool up = eventually(
      [&] {
        for (const auto& entry : std::filesystem::directory_iterator(runtime_)) {
          std::string name = entry.path().filename();
          // The lock file beside the socket shares its prefix: of wayland-1 and wayland-1.lock
          // only the first is a display. display_ takes the bare name, ipc_ the whole path.
          if (name.starts_with("wayland-") && !name.ends_with(".lock")) display_ = name;
          if (name.starts_with("sway-ipc.")) ipc_ = entry.path();
        }
        // A socket file alone does not prove that sway answers, hence the query. It comes last
        // because ask needs both names.
        return !display_.empty() && !ipc_.empty() && !ask("get_version").empty();
      },
      10s);
  if (!up) {
    why_ = "sway showed no display in 10 s: " + readText(folder + "/sway.log");
    return false;
  }
  return true;
}

std::string SwaySession::ask(const std::string& type) const {
  Process msg("/usr/bin/swaymsg", {"-r", "-t", type}, clientEnv(runtime_, display_, ipc_));
  std::optional<int> status = msg.wait(10s);
  // A time-out leaves status empty, which does not equal 0, so it gives an empty text like a
  // failed exit. After a normal end, output returns everything.
  return status == 0 ? msg.output() : "";
}

bool SwaySession::picture(const std::string& path) const {
  Process grim("/usr/bin/grim", {path}, clientEnv(runtime_, display_, ipc_));
  return grim.wait(10s) == 0;
}

}  // namespace mvtest
