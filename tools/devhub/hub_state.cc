/*
 * Renders HubState as JSON for the state file, the connection file and the status reply. The
 * functions only read the state and take no lock, so the caller must hold the one that guards it.
 * The state file and the status reply both use deviceJson and therefore describe the device alike.
 */
#include "hub_state.h"

namespace devhub {
namespace {

// Linked and Unknown give the same three keys, while Unlinked falls out of the switch to an empty
// object. The unknownSince text is passed on without checking that it is a time.
json deviceJson(const HubState& state) {
  switch (state.device) {
    case DeviceState::Linked:
      return {{"id", kDeviceId}, {"token", kDeviceToken}, {"unknownSince", ""}};
    case DeviceState::Unknown:
      return {{"id", kDeviceId}, {"token", kDeviceToken}, {"unknownSince", state.unknownSince}};
    case DeviceState::Unlinked:
      break;
  }
  return json::object();
}

json faultsJson(const HubState& state) {
  // Starting from an object makes an empty fault map print as {} and not as null.
  json out = json::object();
  for (const auto& [op, fault] : state.faults) out[op] = faultJson(fault);
  return out;
}

}  // namespace

json stateFileJson(const HubState& state, const std::string& now) {
  json out = {
      {"schema", 1},
      {"device", deviceJson(state)},
      {"hub", {{"version", "0.0.0-devhub"}, {"pid", state.pid}}},
      {"agents", json::array({{{"id", "agent-1"}, {"name", "Dev agent"}}})},
      {"updatedAt", now},
  };
  // An Unknown device still has its account; only Unlinked drops it.
  if (state.device != DeviceState::Unlinked) {
    out["account"] = {{"id", "dev-account-1"}, {"email", "dev@example.invalid"}};
  }
  return out;
}

json connectionFileJson(const HubState& state, const std::string& now) {
  return {
      {"connected", state.connected},
      {"name", state.name},
      {"service", "devhub"},
      {"updatedAt", now},
  };
}

std::string effectiveAppUrl(const HubState& state) {
  // The test is whether an override is set, not what it holds.
  return state.appUrlOverride ? *state.appUrlOverride : state.consoleOrigin;
}

json statusJson(const HubState& state) {
  return {
      {"pid", state.pid},
      {"linked", state.device == DeviceState::Linked},
      {"device", deviceJson(state)},
      {"connected", state.connected},
      {"name", state.name},
      {"browsers", state.browsers},
      {"own", state.own},
      {"browserDecisions", state.browserDecisions},
      {"ownAnswers", state.ownAnswers},
      {"connectors", state.connectors},
      {"connectorDecisions", state.connectorDecisions},
      {"signin", {{"watching", state.watching}, {"codes", state.signinCodes}}},
      {"voice",
       {{"key", state.voiceKey}, {"wake", state.voiceWake}, {"lastReport", state.lastVoiceReport}}},
      {"appUrl", effectiveAppUrl(state)},
      {"consoleUrl", state.consoleOrigin},
      {"faults", faultsJson(state)},
      {"requests", state.requests},
  };
}

}  // namespace devhub
