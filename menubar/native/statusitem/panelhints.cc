/*
 * Collects hints about the panel's shade and hands them all to chooseDrawing, which makes the
 * choice. The desktop's name decides which sources are read, so costly or foreign ones are
 * skipped. A source that is skipped or has no answer leaves its hint empty, false or Unknown, and
 * nothing here fails the caller.
 */
#include "native/statusitem/panelhints.h"

#include <gtk/gtk.h>

#include <cstdlib>
#include <string>

#include "native/glibptr.h"
#include "native/statusitem/panelstyles.h"

namespace mv::native {

namespace {

std::optional<Rgb> kdeWindowColour() {
  std::string path = std::string(g_get_user_config_dir()) + "/kdeglobals";
  GKeyFileRef file(g_key_file_new());
  if (!g_key_file_load_from_file(file.get(), path.c_str(), G_KEY_FILE_NONE, nullptr)) return std::nullopt;
  std::string value = takeText(g_key_file_get_value(file.get(), "Colors:Window", "BackgroundNormal", nullptr));
  return parseKdeColor(value);
}

// The portal's answer, (v) holding the value, older ones wrapping it twice.
ColorScheme schemeFrom(GVariant* reply) {
  // A null reply means the call failed or timed out.
  if (!reply) return ColorScheme::Unknown;
  GVariantRef value(g_variant_get_child_value(reply, 0));
  // Unwraps to any depth: a doubly wrapped uint32 1 takes two turns and gives PreferDark.
  while (value && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_VARIANT))
    value.reset(g_variant_get_variant(value.get()));
  if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_UINT32)) return ColorScheme::Unknown;
  // 0 is an answer, no preference, and stays distinct from Unknown, which also covers numbers
  // above 2.
  switch (g_variant_get_uint32(value.get())) {
    case 0:
      return ColorScheme::NoPreference;
    case 1:
      return ColorScheme::PreferDark;
    case 2:
      return ColorScheme::PreferLight;
    default:
      return ColorScheme::Unknown;
  }
}

}  // namespace

IconDrawing choosePanelDrawing(GDBusConnection* bus) {
  const char* desktopVar = std::getenv("XDG_CURRENT_DESKTOP");
  std::string desktop = desktopVar ? desktopVar : "", gtkTheme;
  bool preferDark = false;
  // GTK's settings need a display; without one gtkTheme stays empty and preferDark false.
  if (GtkSettings* settings = gdk_display_get_default() ? gtk_settings_get_default() : nullptr) {
    gchar* theme = nullptr;
    // g_object_get writes a whole gboolean, an int, through the pointer, so a bool would be too
    // small.
    gboolean dark = FALSE;
    g_object_get(settings, "gtk-theme-name", &theme, "gtk-application-prefer-dark-theme", &dark, nullptr);
    gtkTheme = takeText(theme);
    preferDark = dark;
  }
  // Loading the theme's style costs tens of milliseconds at start: only
  // for the panels drawn in it.
  std::optional<Rgb> themeBackground;
  GdkScreen* screen = panelDrawnByGtk(desktop) ? gdk_screen_get_default() : nullptr;
  if (screen) {
    GRef<GtkStyleContext> style(gtk_style_context_new());
    gtk_style_context_set_screen(style.get(), screen);
    GdkRGBA c{};
    // Channels run from 0 to 1 and are rounded to 0..255: 0.5 becomes 128. A theme without this
    // colour leaves the hint empty.
    if (gtk_style_context_lookup_color(style.get(), "theme_bg_color", &c))
      themeBackground = Rgb{static_cast<int>(c.red * 255 + 0.5), static_cast<int>(c.green * 255 + 0.5),
                            static_cast<int>(c.blue * 255 + 0.5)};
  }
  std::optional<Rgb> kdeWindow;
  if (containsWord(desktop, "kde")) kdeWindow = kdeWindowColour();
  ColorScheme scheme = ColorScheme::Unknown;
  // This blocks the calling thread. A reply of a type other than (v) fails the call, so it ends as
  // Unknown like a timeout.
  if (bus) {
    // Not started for us: on the desktops whose panels it speaks for it
    // runs already, and starting it can take longer than we wait.
    GVariantRef reply(g_dbus_connection_call_sync(
        bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
        "org.freedesktop.portal.Settings", "Read",
        g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, kPortalTimeoutMs, nullptr, nullptr));
    scheme = schemeFrom(reply.get());
  }
  // Each panel's own style, read only on its own desktop.
  std::optional<Rgb> panelBackground;
  bool panelDarkMode = false;
  // The first match wins, so at most one panel style is read; only Xfce's can set panelDarkMode.
  if (containsWord(desktop, "xfce")) {
    XfcePanelStyle xfce = readXfcePanelStyle(bus);
    panelBackground = xfce.background;
    panelDarkMode = xfce.darkMode;
  } else if (containsWord(desktop, "lxqt")) {
    panelBackground = readLxqtPanelBackground();
  } else if (containsWord(desktop, "sway")) {
    panelBackground = readWaybarBackground();
  }
  // Filled by position: the three colours share a type, as do the two flags, so a swapped pair
  // would still compile.
  return chooseDrawing(
      {desktop, gtkTheme, preferDark, scheme, kdeWindow, themeBackground, panelBackground, panelDarkMode});
}

}  // namespace mv::native
