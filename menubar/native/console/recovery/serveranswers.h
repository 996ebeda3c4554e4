// Whether the console's server takes connections again after a wake.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace mv::native {

// A TCP connection to host and port opens: each resolved address in turn,
// each given up to `limit` to connect. Blocks; call it off the main thread.
bool serverAnswers(const std::string& host, int port,
                   std::chrono::milliseconds limit = std::chrono::milliseconds(8000));

// What a wake recovery probes: home's host, and its port, else 80 for http,
// else 443.
struct ProbeTarget {
  std::string host;
  int port = 443;
};
ProbeTarget probeTarget(const std::string& home);

// The simulated wake's delay in seconds: the value's leading integer when
// it is above 0.
std::optional<int> testWakeDelay(const char* value);

}  // namespace mv::native
