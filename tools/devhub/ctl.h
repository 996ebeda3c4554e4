#pragma once

#include <string>
#include <vector>

namespace devhub {

// Sends one scenario command to the devhub serving folder and prints its answer.
// Exit status: 0 ok, 1 the devhub answered an error, 2 the devhub is not reachable.
int runCtl(const std::string& folder, const std::vector<std::string>& argv);

}  // namespace devhub
