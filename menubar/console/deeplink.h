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
inline bool isSchemeLink(std::string_view arg) {
  constexpr std::string_view scheme = "mirravel:";
  if (arg.size() < scheme.size()) return false;
  for (size_t i = 0; i < scheme.size(); ++i) {
    char c = arg[i];
    if ((c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) != scheme[i]) return false;
  }
  return true;
}

}  // namespace mv
