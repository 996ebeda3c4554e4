// Control of the hub's background service. The companion never starts the
// hub's program itself: it asks the user's service manager.
#pragma once

#include <memory>
#include <string>

#include "base/errors.h"
#include "base/log.h"
#include "base/process.h"

namespace mv {

// Reverse-domain label of the hub's service (launchd label, systemd unit name).
inline constexpr char kHubLabel[] = "com.mirravel.hub";

// One platform's service manager, as the hub's service sees it.
class ServiceManager {
 public:
  virtual ~ServiceManager() = default;
  // The service manager knows the hub's service.
  virtual bool isLoaded() = 0;
  // Loads (starts) the service from its definition file; output trimmed.
  virtual RunResult load() = 0;
  // Stops the running service, then starts it again; output trimmed.
  virtual RunResult restart() = 0;
  // The service's definition file: the launch agent plist or the unit file.
  virtual std::string definitionFile() const = 0;
  // The commands as named in log lines.
  virtual std::string loadCommand() const = 0;
  virtual std::string restartCommand() const = 0;
};

// The hub's service as the rest of the companion uses it; logs what it does.
class HubService {
 public:
  HubService(ServiceManager& manager, Logger& log) : manager_(manager), log_(log) {}

  bool hubLoaded() { return manager_.isLoaded(); }
  // Loads the service when it is not loaded.
  void ensureHubLoaded();
  // Restarts the loaded service, or loads it when it is not loaded.
  void restartHub();

 private:
  ServiceManager& manager_;
  Logger& log_;
};

// The service manager of the platform this was built for.
std::unique_ptr<ServiceManager> makeServiceManager(const std::string& homeDir);

}  // namespace mv
