/*
 * Starts or restarts the hub through whichever ServiceManager makeServiceManager picked at compile
 * time. Neither call returns a result, so a failed load or restart shows up in the log alone.
 */
#include "hub/service.h"

#include <unistd.h>

#include <sys/stat.h>

#include "hub/service_dbus.h"
#include "hub/service_launchd.h"

namespace mv {

void HubService::ensureHubLoaded() {
  if (hubLoaded()) return;
  std::string file = manager_.definitionFile();
  struct stat st {};
  // Checked before load, so a user without the definition file gets one log line instead of a
  // failed service manager command.
  if (::stat(file.c_str(), &st) != 0) {
    log_.logf("no %s: the hub isn't installed for this user", {file});
    return;
  }
  RunResult run = manager_.load();
  log_.logf("starting the hub (%s): %v %s", {manager_.loadCommand(), run.error, run.output});
}

void HubService::restartHub() {
  if (!hubLoaded()) {
    ensureHubLoaded();
    return;
  }
  RunResult run = manager_.restart();
  log_.logf("restarting the hub (%s): %v %s", {manager_.restartCommand(), run.error, run.output});
}

std::unique_ptr<ServiceManager> makeServiceManager(const std::string& homeDir) {
#if defined(__APPLE__)
  return std::make_unique<LaunchdAgent>(homeDir, ::getuid());
#else
  return std::make_unique<UserManagerService>(homeDir);
#endif
}

}  // namespace mv
