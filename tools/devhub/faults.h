#pragma once

#include "json_util.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace devhub {

// How the control socket misbehaves for an operation.
enum class FaultMode { Hang, Garbage, Close, Error, Delay, NoClose, Huge, NoResult };

struct Fault {
  FaultMode mode = FaultMode::Hang;
  std::string text;     // Error: the error text
  double seconds = 0;   // Delay, NoClose: how long
  std::size_t bytes = 0;  // Huge: the answer's size
};

// Parses "<mode> [arg...]" as given to the scenario command "fault".
// On failure returns nothing and sets error.
std::optional<Fault> parseFault(const std::vector<std::string>& words, std::string& error);

json faultJson(const Fault& fault);

// Whether the operation itself still runs (its effects apply) under the fault.
// Faults that replace the answer with a failure leave the hub's state unchanged.
bool faultRunsOperation(FaultMode mode);

}  // namespace devhub
