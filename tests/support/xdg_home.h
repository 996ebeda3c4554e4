// The companion's folders in a test's home. The XDG variables that would
// move them are cleared, so that a test never reaches the machine's own.
#pragma once

#include <optional>
#include <string>

#include "support/processes.h"

namespace mvtest {

inline std::string dataIn(const std::string& home) { return home + "/.local/share/mirravel"; }
inline std::string logsIn(const std::string& home) { return home + "/.local/state/mirravel"; }

// Adds the XDG variables to env: the runtime folder as given (nullopt:
// none, so the lock and socket stay in the data folder), the rest unset.
// What env already sets stays.
inline EnvChanges withXdg(EnvChanges env, const std::optional<std::string>& runtime = std::nullopt) {
  env.insert({{"XDG_RUNTIME_DIR", runtime},
              {"XDG_DATA_HOME", std::nullopt},
              {"XDG_STATE_HOME", std::nullopt},
              {"XDG_CACHE_HOME", std::nullopt}});
  return env;
}

}  // namespace mvtest
