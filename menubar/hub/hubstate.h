// What the companion knows of the hub from its state folder: whether this
// computer is linked to an account, and the one-line status.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/log.h"
#include "base/timefmt.h"
#include "hub/control.h"
#include "hub/service.h"
#include "hub/statefile.h"

namespace mv {

inline constexpr char kInstallEnvDir[] = "/Library/Application Support/Mirravel";

// The hub state folder: MIRRAVEL_STATE when set and not empty, else the
// first "MIRRAVEL_STATE=" line with a value in userEnvFile, else
// homeDir/.mirravel.
std::string hubStateDir(const char* envValue, const std::string& userEnvFile, const std::string& homeDir);

// Reads and decodes a whole JSON file of at most kMaxStateFile bytes, bad
// UTF-8 replaced; nullopt when either fails.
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
  // state.json could not be decoded (half-written, oversized): linked and
  // since are the last good reading's, or not linked when there was none.
  // Unknown is never a reason to pair, nor to leave a silent hub alone.
  bool unknown = false;
};

struct Status {
  std::string text;
  bool connected = false;
};

class HubState {
 public:
  // log, when given, hears of a state file too large to read.
  HubState(std::string stateDir, const HubChannel& channel, HubService& service, Logger* log = nullptr)
      : channel_(channel),
        service_(service),
        log_(log),
        state_(stateDir + "/state.json", LinkState{}),
        connection_(stateDir + "/connection.json", std::nullopt) {}

  LinkState linkState() const;
  bool paired() const { return linkState().linked; }
  Status describe() const;

 private:
  const HubChannel& channel_;
  HubService& service_;
  Logger* log_;
  // Each file is read afresh on every call, and decoded again only when it
  // differs from the last read's: the pollers read the same few hundred
  // bytes several times a second.
  mutable SteadyFile<LinkState> state_;
  mutable SteadyFile<std::optional<ConnectionRecord>> connection_;
};

}  // namespace mv
