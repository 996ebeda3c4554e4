#include "native/statusitem/panelhints.h"

#include <gtk/gtk.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "native/glibptr.h"

namespace mv::native {

namespace {

struct Gathered {
  std::string desktop, gtkTheme;
  bool preferDark = false;
  std::optional<Rgb> kdeWindow;
  std::function<void(IconDrawing)> done;

  void finish(ColorScheme scheme) {
    PanelHints hints{desktop, gtkTheme, preferDark, scheme, kdeWindow};
    done(chooseDrawing(hints));
  }
};

std::optional<Rgb> kdeWindowColour() {
  std::string path = std::string(g_get_user_config_dir()) + "/kdeglobals";
  GKeyFileRef file(g_key_file_new());
  if (!g_key_file_load_from_file(file.get(), path.c_str(), G_KEY_FILE_NONE, nullptr)) return std::nullopt;
  std::string value = takeText(g_key_file_get_value(file.get(), "Colors:Window", "BackgroundNormal", nullptr));
  return parseKdeColor(value);
}

// The portal's answer, (v) holding the value, older ones wrapping it twice.
ColorScheme schemeFrom(GVariant* reply) {
  if (!reply) return ColorScheme::Unknown;
  GVariantRef value(g_variant_get_child_value(reply, 0));
  while (value && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_VARIANT)) value.reset(g_variant_get_variant(value.get()));
  if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_UINT32)) return ColorScheme::Unknown;
  switch (g_variant_get_uint32(value.get())) {
    case 0: return ColorScheme::NoPreference;
    case 1: return ColorScheme::PreferDark;
    case 2: return ColorScheme::PreferLight;
    default: return ColorScheme::Unknown;
  }
}

}  // namespace

void choosePanelDrawing(GDBusConnection* bus, std::function<void(IconDrawing)> done) {
  auto gathered = std::make_unique<Gathered>();
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  gathered->desktop = desktop ? desktop : "";
  if (GtkSettings* settings = gdk_display_get_default() ? gtk_settings_get_default() : nullptr) {
    gchar* theme = nullptr;
    gboolean preferDark = FALSE;
    g_object_get(settings, "gtk-theme-name", &theme, "gtk-application-prefer-dark-theme", &preferDark, nullptr);
    gathered->gtkTheme = takeText(theme);
    gathered->preferDark = preferDark;
  }
  if (containsWord(gathered->desktop, "kde")) gathered->kdeWindow = kdeWindowColour();
  gathered->done = std::move(done);
  if (!bus) {
    gathered->finish(ColorScheme::Unknown);
    return;
  }
  g_dbus_connection_call(
      bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
      "Read", g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_VARIANT_TYPE("(v)"),
      // Not started for us: on the desktops whose panels it would speak for
      // it runs already, and starting it can take longer than we wait.
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kPortalTimeoutMs, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Gathered> owned(static_cast<Gathered*>(data));
        GVariantRef reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
        owned->finish(schemeFrom(reply.get()));
      },
      gathered.release());
}

}  // namespace mv::native
