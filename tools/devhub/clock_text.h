#pragma once

#include <string>

namespace devhub {

// The current time as RFC 3339 in UTC with milliseconds, e.g. 2024-05-01T12:00:00.123Z.
std::string nowText();

}  // namespace devhub
