// RFC 3339 date-times: the companion writes them in UTC without a fraction
// ("2025-01-31T08:05:09Z"); it reads them with fractions and offsets too.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace mv {

using WallTime = std::chrono::system_clock::time_point;

std::string formatRfc3339(WallTime t);

// nullopt when the text is not a valid RFC 3339 date-time.
std::optional<WallTime> parseRfc3339(std::string_view s);

}  // namespace mv
