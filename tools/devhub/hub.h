#pragma once

#include "control_ops.h"
#include "faults.h"
#include "hub_state.h"
#include "scenario.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace devhub {

// The hub's state behind one lock, and the state files that mirror it.
class Hub {
 public:
  Hub(std::string folder, HubState initial);

  // Writes state.json and connection.json from the current state.
  bool writeStateFiles(std::string& error);

  // Counts a received control request and returns the fault that applies to op, if any.
  std::optional<Fault> noteRequest(const std::string& op);

  Answer operate(const std::string& op, const json& args);

  // Runs a scenario command and rewrites (or tears) the files it affects.
  ScenarioOutcome scenario(const std::vector<std::string>& argv);

 private:
  bool writeFileLocked(StateFile file, bool torn, std::string& error);

  std::mutex mutex_;
  const std::string folder_;
  HubState state_;
};

}  // namespace devhub
