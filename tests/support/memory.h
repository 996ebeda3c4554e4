// This process's resident memory as the kernel counts it, for tests that
// bound what input from outside may cost.
#pragma once

#include <fstream>
#include <optional>
#include <string>

namespace mvtest {

// A line of /proc/self/status in KiB ("VmRSS", "VmHWM").
inline std::optional<long> statusKiB(const std::string& field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return std::nullopt;
}

// Starts VmHWM, the peak, again from the present size.
inline bool resetPeakMemory() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.flush();
  return out.good() && statusKiB("VmHWM").has_value();
}

}  // namespace mvtest
