#pragma once

#include "hub_state.h"
#include "json_util.h"

#include <string>
#include <vector>

namespace devhub {

enum class StateFile { State, Connection };

// What a scenario command did, so the caller can rewrite files or stop.
struct ScenarioOutcome {
  bool ok = true;
  json result = nullptr;
  std::string error;
  bool stateFileChanged = false;
  bool connectionFileChanged = false;
  bool tearState = false;
  bool tearConnection = false;
  bool stop = false;
};

// Runs one scenario command, argv[0] being its name.
ScenarioOutcome runScenario(HubState& state, const std::vector<std::string>& argv);

// One line per command, for the usage text.
std::string scenarioUsage();

}  // namespace devhub
