// What the companion knows of the hub from its state folder: whether this
// computer is linked to an account, and the one-line status.
#pragma once

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "hub/control.h"
#include "hub/service.h"
#include "base/timefmt.h"

namespace mv {

inline constexpr char kInstallEnvDir[] = "/Library/Application Support/Mirravel";

// The hub state folder: MIRRAVEL_STATE when set and not empty, else the
// first "MIRRAVEL_STATE=" line with a value in userEnvFile, else
// homeDir/.mirravel.
std::string hubStateDir(const char* envValue, const std::string& userEnvFile, const std::string& homeDir);

// Reads and decodes a whole JSON file; nullopt when either fails.
std::optional<nlohmann::json> readJSON(const std::string& path);

struct DeviceRecord {
  std::string id, token, unknownSince;
};
struct ConnectionRecord {
  bool connected = false;
  std::string name;
};
// Decoders for the state files; nullopt when a member read has the wrong type.
std::optional<DeviceRecord> decodeDevice(const nlohmann::json& state);
std::optional<ConnectionRecord> decodeConnection(const nlohmann::json& connection);

struct LinkState {
  bool linked = false;
  // Since when the account no longer knows this computer; nullopt is the zero time.
  std::optional<WallTime> since;
};

struct Status {
  std::string text;
  bool connected = false;
};

class HubState {
 public:
  HubState(std::string stateDir, const HubChannel& channel, HubService& service)
      : stateDir_(std::move(stateDir)), channel_(channel), service_(service) {}

  LinkState linkState() const;
  bool paired() const { return linkState().linked; }
  Status describe() const;

 private:
  std::string stateDir_;
  const HubChannel& channel_;
  HubService& service_;
  // Each file is read afresh on every call, and decoded again only when
  // its bytes differ from the last read's: the pollers read the same few
  // hundred bytes several times a second.
  mutable std::mutex lastMu_;
  mutable std::optional<std::pair<std::string, LinkState>> lastState_;  // guarded by lastMu_
  mutable std::optional<std::pair<std::string, std::optional<ConnectionRecord>>> lastConnection_;  // guarded by lastMu_
};

}  // namespace mv
