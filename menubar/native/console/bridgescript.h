// The script that gives the console page its bridge object, with the
// arguments a main window is made with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace mv::native {

// The page's origin must be exactly origin; lb is null unless port > 0 and
// the hash is not empty.
std::string bridgeScript(const std::string& origin, const std::string& version, int32_t loopbackPort,
                         const std::optional<std::string>& loopbackHash);

}  // namespace mv::native
