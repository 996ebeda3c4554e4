// Which drawing of the status icons a Linux panel gets. Panels there show
// icons as they are, without tinting, on panels light or dark as their
// theme makes them. Where the desktop says which (KDE's colours, the
// panel's own style or Xfce's dark-mode, the GTK theme's background for the desktops whose panels GTK draws, the
// freedesktop colour scheme, a dark GTK theme) the icon follows it; GNOME's
// and Cinnamon's shells draw their own dark bar whatever the GTK theme; on
// any other panel nothing says, so the icon is a dark drawing with a light
// halo, which reads on light panels and keeps a rim on dark ones.
#pragma once

#include <cctype>
#include <cmath>
#include <optional>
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

enum class IconDrawing {
  Light,   // white shapes, for a dark panel
  Dark,    // black shapes, for a light panel
  Haloed,  // black shapes in a white halo, for a panel of unknown shade
};

// org.freedesktop.appearance color-scheme, as the settings portal gives it.
enum class ColorScheme { Unknown, NoPreference, PreferDark, PreferLight };

struct Rgb {
  int r = 0, g = 0, b = 0;
};

// What the desktop says about its panels' shade.
struct PanelHints {
  std::string_view desktop;    // XDG_CURRENT_DESKTOP
  std::string_view gtkTheme;   // gtk-theme-name
  bool gtkPreferDark = false;  // gtk-application-prefer-dark-theme
  ColorScheme scheme = ColorScheme::Unknown;
  std::optional<Rgb> kdeWindow;  // kdeglobals [Colors:Window] BackgroundNormal
  std::optional<Rgb> gtkThemeBackground;  // the GTK theme's theme_bg_color
  // The panel's own say: its style's background (waybar's CSS, LXQt's
  // theme, an Xfce panel's own colour) and Xfce's dark-mode.
  std::optional<Rgb> panelBackground;
  bool panelDarkMode = false;
};

// Relative luminance below this: a dark ground (the midpoint of contrast
// between black and white).
inline bool isDark(Rgb c) {
  auto channel = [](int v) {
    double s = v / 255.0;
    return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  double lum = 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b);
  return lum < 0.179;
}

// Desktops whose panels are GTK programs drawn in the GTK theme's colours.
inline bool panelDrawnByGtk(std::string_view desktop) {
  for (std::string_view gtkPanels : {"xfce", "mate", "lxde", "budgie"}) {
    if (containsWord(desktop, gtkPanels)) return true;
  }
  return false;
}

inline IconDrawing chooseDrawing(const PanelHints& h) {
  if (containsWord(h.desktop, "kde") && h.kdeWindow)
    return isDark(*h.kdeWindow) ? IconDrawing::Light : IconDrawing::Dark;
  if (h.panelBackground) return isDark(*h.panelBackground) ? IconDrawing::Light : IconDrawing::Dark;
  // Their shells' bars are dark in every style the desktop ships; sway's
  // usual bar, waybar, is dark in its own style.
  for (std::string_view shell : {"gnome", "unity", "cinnamon", "pantheon", "sway"}) {
    if (containsWord(h.desktop, shell)) return IconDrawing::Light;
  }
  // Xfce's dark-mode draws the panel in the theme's dark variant.
  if (h.panelDarkMode) return IconDrawing::Light;
  if (panelDrawnByGtk(h.desktop) && h.gtkThemeBackground)
    return isDark(*h.gtkThemeBackground) ? IconDrawing::Light : IconDrawing::Dark;
  if (h.scheme == ColorScheme::PreferDark) return IconDrawing::Light;
  if (h.gtkPreferDark || containsWord(h.gtkTheme, "dark")) return IconDrawing::Light;
  if (h.scheme == ColorScheme::PreferLight) return IconDrawing::Dark;
  return IconDrawing::Haloed;
}

// KDE's "r,g,b" colour value; nothing for anything else.
inline std::optional<Rgb> parseKdeColor(std::string_view text) {
  int parts[3] = {0, 0, 0};
  size_t at = 0;
  for (int i = 0; i < 3; ++i) {
    while (at < text.size() && text[at] == ' ') ++at;
    size_t start = at;
    int v = 0;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) && at - start < 3)
      v = v * 10 + (text[at++] - '0');
    if (at == start || v > 255) return std::nullopt;
    while (at < text.size() && text[at] == ' ') ++at;
    parts[i] = v;
    if (i < 2) {
      if (at >= text.size() || text[at] != ',') return std::nullopt;
      ++at;
    }
  }
  // An alpha part may follow; anything else is not a colour.
  if (at < text.size() && text[at] != ',') return std::nullopt;
  return Rgb{parts[0], parts[1], parts[2]};
}

}  // namespace mv::native
