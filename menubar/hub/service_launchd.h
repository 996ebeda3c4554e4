// The hub's launch agent, driven through launchctl in the user's GUI domain.
#pragma once

#include <string>

#include "hub/service.h"

namespace mv {

class LaunchdAgent final : public ServiceManager {
 public:
  LaunchdAgent(std::string homeDir, unsigned uid, std::string launchctl = "/bin/launchctl");

  std::string domain() const;         // "gui/UID"
  std::string serviceTarget() const;  // "gui/UID/LABEL"

  bool isLoaded() override;
  RunResult load() override;
  RunResult restart() override;
  std::string definitionFile() const override;
  std::string loadCommand() const override { return "launchctl bootstrap"; }
  std::string restartCommand() const override { return "launchctl kickstart -k"; }

 private:
  std::string homeDir_;
  unsigned uid_;
  std::string launchctl_;
};

}  // namespace mv
