/*
 * Each operation runs launchctl once. Print and kickstart name the agent by its target,
 * gui/501/com.mirravel.hub for uid 501, while bootstrap takes the domain and the plist path.
 */
#include "hub/service_launchd.h"

#include "base/folders.h"
#include "base/format.h"

namespace mv {

LaunchdAgent::LaunchdAgent(std::string homeDir, unsigned uid, std::string launchctl)
    : homeDir_(std::move(homeDir)), uid_(uid), launchctl_(std::move(launchctl)) {}

std::string LaunchdAgent::domain() const { return format("gui/%d", {uid_}); }

std::string LaunchdAgent::serviceTarget() const { return domain() + "/" + kHubLabel; }

std::string LaunchdAgent::definitionFile() const {
  return joinPath(homeDir_, std::string("Library/LaunchAgents/") + kHubLabel + ".plist");
}

bool LaunchdAgent::isLoaded() {
  return !runTool(launchctl_, {"print", serviceTarget()}, Output::Discard).error;
}

RunResult LaunchdAgent::load() {
  RunResult run = runTool(launchctl_, {"bootstrap", domain(), definitionFile()}, Output::Collect);
  run.output = trimSpace(run.output);
  return run;
}

RunResult LaunchdAgent::restart() {
  // With -k a running hub is killed first; without it kickstart would leave the running process as
  // it is.
  RunResult run = runTool(launchctl_, {"kickstart", "-k", serviceTarget()}, Output::Collect);
  run.output = trimSpace(run.output);
  return run;
}

}  // namespace mv
