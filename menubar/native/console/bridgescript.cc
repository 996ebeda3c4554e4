#include "native/console/bridgescript.h"

#include <nlohmann/json.hpp>

// bridgescript.js: a function expression taking the arguments in an array.
#include "native/console/bridgescript.js.h"

namespace mv::native {

std::string bridgeScript(const std::string& origin, const std::string& version, int32_t loopbackPort,
                         const std::optional<std::string>& loopbackHash) {
  nlohmann::json args = nlohmann::json::array({origin, version, loopbackPort, loopbackHash.value_or("")});
  // Texts that are not UTF-8 are written with replacement characters rather than failing.
  return std::string(kBridgeScript) + "(" + args.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ");";
}

}  // namespace mv::native
