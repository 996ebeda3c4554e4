#pragma once

#include <optional>
#include <string>

namespace devhub {

struct ServeOptions {
  std::string folder;
  int httpPort = 0;
  bool unlinked = false;
  bool disconnected = false;
  std::optional<std::string> name;
};

// Runs the development hub in the foreground until SIGTERM, SIGINT or "stop".
// Returns the process exit status.
int runServe(const ServeOptions& options);

}  // namespace devhub
