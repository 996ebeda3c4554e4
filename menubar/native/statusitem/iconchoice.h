// Which drawing of the status icons a Linux panel gets. Panels there show
// icons as they are, without tinting: white shapes suit the dark panels of
// GNOME, Ubuntu, Cinnamon, MATE and Xfce; KDE's and LXQt's panels follow the
// theme, light unless the theme is a dark one.
#pragma once

#include <cctype>
#include <string_view>

namespace mv::native {

inline bool containsWord(std::string_view text, std::string_view word) {
  if (word.size() > text.size()) return false;
  for (size_t i = 0; i + word.size() <= text.size(); ++i) {
    size_t j = 0;
    while (j < word.size() &&
           std::tolower(static_cast<unsigned char>(text[i + j])) == static_cast<unsigned char>(word[j]))
      ++j;
    if (j == word.size()) return true;
  }
  return false;
}

// desktop is XDG_CURRENT_DESKTOP; themeName GTK's theme name.
inline bool useLightIcons(std::string_view desktop, std::string_view themeName, bool preferDarkTheme) {
  bool followsTheme = containsWord(desktop, "kde") || containsWord(desktop, "lxqt");
  if (!followsTheme) return true;
  return preferDarkTheme || containsWord(themeName, "dark");
}

}  // namespace mv::native
