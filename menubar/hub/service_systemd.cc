#include "hub/service_systemd.h"

#include "base/folders.h"

namespace mv {

std::string SystemdUserService::definitionFile() const {
  return joinPath(homeDir_, ".config/systemd/user/" + unitName());
}

RunResult SystemdUserService::systemctl(const std::vector<std::string>& args, Output output) {
  // Looked up on every call, so a test can put its own in front.
  auto tool = findOnPath("systemctl");
  if (!tool) return RunResult{Error{"systemctl: not found on PATH"}, {}};
  RunResult run = runTool(*tool, args, output);
  run.output = trimSpace(run.output);
  return run;
}

// Started, whether it runs now or has failed since: a hub that crashed
// and that systemd gave up on is still one to restart, as a launch agent
// that launchd keeps loaded would be.
bool SystemdUserService::isLoaded() {
  return !systemctl({"--user", "is-active", "--quiet", unitName()}, Output::Discard).error ||
         !systemctl({"--user", "is-failed", "--quiet", unitName()}, Output::Discard).error;
}

RunResult SystemdUserService::load() { return systemctl({"--user", "start", unitName()}, Output::Collect); }

RunResult SystemdUserService::restart() {
  return systemctl({"--user", "restart", unitName()}, Output::Collect);
}

}  // namespace mv
