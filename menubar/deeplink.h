// Links of the "mirravel" scheme: mirravel://open?to=PLACE opens one of a
// fixed set of console places, and nothing else.
#pragma once

#include <string>
#include <string_view>

namespace mv {

inline constexpr size_t kMaxLinkBytes = 300;
inline constexpr size_t kMaxPlaceBytes = 120;

struct DeepPath {
  std::string path;  // to append to the console origin: "/" or "/#" and a place
  bool ok = false;
};

DeepPath deepLinkPath(std::string_view link);
DeepPath deepPlace(std::string_view place);

// The argument is a link of our scheme (compared without regard to case).
bool isSchemeLink(std::string_view arg);

}  // namespace mv
