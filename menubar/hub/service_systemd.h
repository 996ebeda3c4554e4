// The hub as a systemd user service, driven through systemctl found on PATH.
#pragma once

#include <string>
#include <vector>

#include "hub/service.h"

namespace mv {

class SystemdUserService final : public ServiceManager {
 public:
  explicit SystemdUserService(std::string homeDir) : homeDir_(std::move(homeDir)) {}

  static std::string unitName() { return std::string(kHubLabel) + ".service"; }

  bool isLoaded() override;
  RunResult load() override;
  RunResult restart() override;
  std::string definitionFile() const override;
  std::string loadCommand() const override { return "systemctl --user start"; }
  std::string restartCommand() const override { return "systemctl --user restart"; }

 private:
  RunResult systemctl(const std::vector<std::string>& args, Output output);

  std::string homeDir_;
};

}  // namespace mv
