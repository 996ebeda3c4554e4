#pragma once

#include "faults.h"
#include "json_util.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace devhub {

enum class DeviceState { Linked, Unlinked, Unknown };

inline constexpr const char* kDeviceId = "dev-device-1";
inline constexpr const char* kDeviceToken = "dev-token";

// Everything the development hub pretends to know. Guarded by Hub's lock.
struct HubState {
  int pid = 0;

  DeviceState device = DeviceState::Linked;
  std::string unknownSince;  // only with DeviceState::Unknown; any text, even one that doesn't parse
  bool connected = true;
  std::string name = "Dev User";

  json browsers = json::array();    // {"reqId","name","code","fingerprint"}
  json own = nullptr;               // {"reqId","state","code","by"} or null
  json connectors = json::array();  // objects as given to connector-add
  json watching = json::array();    // {"cli","shape"}
  json voiceKey = nullptr;
  json voiceWake = nullptr;
  json lastVoiceReport = nullptr;

  std::string consoleOrigin;  // the HTTP console's origin
  std::optional<std::string> appUrlOverride;

  std::map<std::string, Fault> faults;  // by operation, "*" for all

  // What the companion sent back, for tests to inspect through "status".
  json browserDecisions = json::array();
  json ownAnswers = json::array();
  json connectorDecisions = json::array();
  json signinCodes = json::array();
  std::uint64_t requests = 0;
};

json stateFileJson(const HubState& state, const std::string& now);
json connectionFileJson(const HubState& state, const std::string& now);
json statusJson(const HubState& state);
std::string effectiveAppUrl(const HubState& state);

}  // namespace devhub
