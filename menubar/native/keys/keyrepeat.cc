/*
 * Reads whether held keys repeat, and after what delay, from the desktop's own settings: KDE's
 * kcminputrc file, or else the GNOME keyboard schema in GSettings. Both ways start from a default
 * KeyRepeat and replace just the values they can read and accept, so a missing or odd setting
 * leaves the default in its place.
 */
#include "native/keys/keyrepeat.h"

#include <gio/gio.h>

namespace mv::native {

namespace {

constexpr char kGnomeKeyboard[] = "org.gnome.desktop.peripherals.keyboard";
// A delay past this is no setting anyone chose; a hold would never end.
constexpr guint kLongestDelayMs = 10000;

}  // namespace

KeyRepeat kdeKeyRepeat(const std::string& text) {
  KeyRepeat repeat;
  GKeyFile* file = g_key_file_new();
  if (g_key_file_load_from_data(file, text.data(), text.size(), G_KEY_FILE_NONE, nullptr)) {
    if (gchar* mode = g_key_file_get_string(file, "Keyboard", "KeyRepeat", nullptr)) {
      // Only the word "nothing" turns repeat off; any other value turns it on, and a missing key
      // leaves the default.
      repeat.on = g_strcmp0(mode, "nothing") != 0;
      g_free(mode);
    }
    GError* error = nullptr;
    gint delay = g_key_file_get_integer(file, "Keyboard", "RepeatDelay", &error);
    // A delay of 600 is taken; 0, -5 and 10001 are passed over and the default stays.
    if (!error && delay > 0 && static_cast<guint>(delay) <= kLongestDelayMs) repeat.delay = std::chrono::milliseconds(delay);
    g_clear_error(&error);
  }
  g_key_file_free(file);
  return repeat;
}

// KDE is looked for anywhere in the text, since the desktop's name may be one of several in a
// list. Under KDE an unreadable file gives the defaults; GSettings is not tried after it.
KeyRepeat desktopKeyRepeat(const std::string& currentDesktop, const std::string& configHome) {
  if (currentDesktop.find("KDE") != std::string::npos) {
    gchar* text = nullptr;
    gsize length = 0;
    std::string path = configHome + "/kcminputrc";
    if (configHome.empty() || !g_file_get_contents(path.c_str(), &text, &length, nullptr)) return {};
    KeyRepeat repeat = kdeKeyRepeat(std::string(text, length));
    g_free(text);
    return repeat;
  }
  // GSettings aborts on a schema it does not know: ask for it first.
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, kGnomeKeyboard, TRUE) : nullptr;
  if (schema) {
    KeyRepeat repeat;
    // Reading a key the schema lacks aborts just as an unknown schema does, so both keys are
    // checked before the settings are opened.
    bool known = g_settings_schema_has_key(schema, "repeat") && g_settings_schema_has_key(schema, "delay");
    g_settings_schema_unref(schema);
    if (known) {
      GSettings* settings = g_settings_new(kGnomeKeyboard);
      repeat.on = g_settings_get_boolean(settings, "repeat");
      guint delay = g_settings_get_uint(settings, "delay");
      if (delay > 0 && delay <= kLongestDelayMs) repeat.delay = std::chrono::milliseconds(delay);
      g_object_unref(settings);
      return repeat;
    }
  }
  return {};
}

}  // namespace mv::native
