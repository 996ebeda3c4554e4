// The hub as a systemd user service, reached through the user manager's
// D-Bus API (sd-bus), without starting a process. Where there is no user
// bus, or no manager on it, every operation goes to systemctl instead.
//
// StartUnit and RestartUnit run in mode "replace" on a connection of their
// own and wait for the job's JobRemoved; the status reads share one
// connection, opened again after the bus went away.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>

#include "hub/service.h"
#include "hub/service_systemd.h"
#include "hub/userbus.h"

struct sd_bus;

namespace mv {

// How long one call waits for the manager's answer: D-Bus's usual deadline,
// the one systemctl keeps too.
inline constexpr std::chrono::milliseconds kBusCallLimit{25000};

class UserManagerService final : public ServiceManager {
 public:
  explicit UserManagerService(std::string homeDir, std::chrono::milliseconds callLimit = kBusCallLimit);
  ~UserManagerService() override;
  UserManagerService(const UserManagerService&) = delete;
  UserManagerService& operator=(const UserManagerService&) = delete;

  // The unit is active, activating, deactivating, reloading or failed; a
  // manager that does not answer in time counts as not loaded.
  bool isLoaded() override;
  // StartUnit and RestartUnit in mode "replace", waiting for the job to end.
  RunResult load() override;
  RunResult restart() override;
  std::string definitionFile() const override { return fallback_.definitionFile(); }
  // Log lines keep naming the commands these calls stand for.
  std::string loadCommand() const override { return fallback_.loadCommand(); }
  std::string restartCommand() const override { return fallback_.restartCommand(); }

 private:
  enum class Asked { Yes, No, NoManager, Gone };
  Asked askLoaded(sd_bus* bus);
  Asked askLoaded(PlainUserBus& bus);
  template <class Bus>
  bool loadedOver(Bus& bus, const std::function<bool()>& open, const std::function<void()>& close);
  RunResult runJob(bool restartIt);

  SystemdUserService fallback_;
  std::chrono::milliseconds callLimit_;
  // The status refresh and the watchdog share one connection, opened on
  // first use and again after the bus went away.
  std::mutex mu_;
  sd_bus* bus_ = nullptr;  // guarded by mu_
  // The question alone goes over the socket itself where the address is
  // a plain path: a status run then never loads libsystemd.
  PlainUserBus plain_;  // guarded by mu_
};

}  // namespace mv
