/*
 * Works out whether a held key repeats and after what delay, from one source picked by the
 * desktop's name. Both readers start from KeyRepeat's defaults and replace only what they could
 * read and, for the delay, what is in range. A desktop named KDE does not fall through to the
 * GNOME settings, even when its file cannot be read.
 */
#include "native/keys/keyrepeat.h"

#include <gio/gio.h>

#include <memory>

#include "native/glibptr.h"

namespace mv::native {

namespace {

using SchemaRef = std::unique_ptr<GSettingsSchema, GReleaser<g_settings_schema_unref>>;

constexpr char kGnomeKeyboard[] = "org.gnome.desktop.peripherals.keyboard";
// A delay past this is no setting anyone chose; a hold would never end.
constexpr guint kLongestDelayMs = 10000;

}  // namespace

KeyRepeat kdeKeyRepeat(const std::string& text) {
  KeyRepeat repeat;
  GKeyFileRef file(g_key_file_new());
  if (g_key_file_load_from_data(file.get(), text.data(), text.size(), G_KEY_FILE_NONE, nullptr)) {
    // A missing key gives null and leaves repeat on; of the values, only "nothing" turns it off.
    if (GText mode{g_key_file_get_string(file.get(), "Keyboard", "KeyRepeat", nullptr)}) {
      repeat.on = g_strcmp0(mode.get(), "nothing") != 0;
    }
    GErrorSlot error;
    gint delay = g_key_file_get_integer(file.get(), "Keyboard", "RepeatDelay", error.out());
    // The sign is tested before the cast to unsigned. Delays of 0, -5 or 10001 leave the 600 ms in
    // place.
    if (!error && delay > 0 && static_cast<guint>(delay) <= kLongestDelayMs) repeat.delay = std::chrono::milliseconds(delay);
  }
  return repeat;
}

KeyRepeat desktopKeyRepeat(const std::string& currentDesktop, const std::string& configHome) {
  if (currentDesktop.find("KDE") != std::string::npos) {
    gchar* text = nullptr;
    gsize length = 0;
    std::string path = configHome + "/kcminputrc";
    if (configHome.empty() || !g_file_get_contents(path.c_str(), &text, &length, nullptr)) return {};
    // Set only when the read succeeded, and ours to free.
    GText owned(text);
    return kdeKeyRepeat(std::string(text, length));
  }
  // GSettings aborts on a schema it does not know: ask for it first.
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  SchemaRef schema(source ? g_settings_schema_source_lookup(source, kGnomeKeyboard, TRUE) : nullptr);
  if (schema) {
    KeyRepeat repeat;
    // GSettings aborts on an unknown key too, so both are checked before either is read.
    bool known = g_settings_schema_has_key(schema.get(), "repeat") && g_settings_schema_has_key(schema.get(), "delay");
    schema.reset();
    if (known) {
      GRef<GSettings> settings(g_settings_new(kGnomeKeyboard));
      repeat.on = g_settings_get_boolean(settings.get(), "repeat");
      guint delay = g_settings_get_uint(settings.get(), "delay");
      if (delay > 0 && delay <= kLongestDelayMs) repeat.delay = std::chrono::milliseconds(delay);
      return repeat;
    }
  }
  return {};
}

}  // namespace mv::native
