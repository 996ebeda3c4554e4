/*
 * Turns the portal's GVariant answers into plain values for PortalSession and builds the arguments
 * of its calls. The readers borrow what they are given and release what they look up. The builders
 * return floating values, which the enclosing builder or g_variant_new takes over, so the caller
 * must not unref them as well.
 */
#include "native/keys/portalwire.h"

#include <string_view>

#include "native/glibptr.h"

namespace mv::native {

namespace {

// Calls f with the properties of each entry for our shortcut in a list of
// shortcuts (a(sa{sv})).
template <typename F>
void forOurShortcut(GVariant* list, F f) {
  GVariantIter iter;
  g_variant_iter_init(&iter, list);
  const gchar* id = nullptr;
  GVariant* props = nullptr;
  while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &props)) {
    // Holds the properties for this turn only; f must not keep the pointer.
    GVariantRef owned(props);
    if (std::string_view(id) == kShortcutId) f(props);
  }
}

}  // namespace

std::string textMember(GVariant* dict, const char* key) {
  GVariantRef value(g_variant_lookup_value(dict, key, nullptr));
  if (!value) return {};
  if (g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING) ||
      g_variant_is_of_type(value.get(), G_VARIANT_TYPE_OBJECT_PATH)) {
    // Valid for both types checked above; anything else reads as empty, just like a missing
    // member.
    return g_variant_get_string(value.get(), nullptr);
  }
  return {};
}

std::optional<bool> boundIn(GVariant* results) {
  GVariantRef list(g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})")));
  if (!list) return std::nullopt;
  bool bound = false;
  forOurShortcut(list.get(), [&](GVariant* props) {
    GVariantRef trigger(g_variant_lookup_value(props, "trigger_description", nullptr));
    // No trigger_description at all counts as bound, but an empty or non-text one does not. A list
    // without our shortcut gives false, not nullopt, so bound() then ignores a response of 0.
    bound = !trigger || !textMember(props, "trigger_description").empty();
  });
  return bound;
}

bool triggerIn(GVariant* list) {
  // Stricter than boundIn: an entry without trigger_description gives no trigger here.
  bool has = false;
  forOurShortcut(list, [&](GVariant* props) {
    if (!textMember(props, "trigger_description").empty()) has = true;
  });
  return has;
}

GVariant* shortcutsOf(const std::string& trigger) {
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&props, "{sv}", "description", g_variant_new_string(kShortcutDescription));
  // Without a wish the member is left out, not sent empty.
  if (!trigger.empty()) {
    g_variant_builder_add(&props, "{sv}", "preferred_trigger", g_variant_new_string(trigger.c_str()));
  }
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
  g_variant_builder_add(&list, "(s@a{sv})", kShortcutId, g_variant_builder_end(&props));
  return g_variant_builder_end(&list);
}

GVariant* requestOptions(const std::string& token) {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  return g_variant_builder_end(&options);
}

GVariant* sessionOptions(const std::string& token, GVariant* shortcuts) {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(token.c_str()));
  // Some desktops bind only the shortcuts named when the session is made.
  g_variant_builder_add(&options, "{sv}", "shortcuts", shortcuts);
  return g_variant_builder_end(&options);
}

// The path is worked out before the call so that the Response can be watched for first. Sender
// :1.42 and token mirravel3 give /org/freedesktop/portal/desktop/request/1_42/mirravel3.
std::string requestPath(GDBusConnection* bus, const std::string& token) {
  std::string sender = g_dbus_connection_get_unique_name(bus);
  if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
  for (char& c : sender) {
    if (c == '.') c = '_';
  }
  return std::string(kPortalPath) + "/request/" + sender + "/" + token;
}

bool offersShortcuts(GVariant* versionReply) {
  GVariant* version = nullptr;
  g_variant_get(versionReply, "(v)", &version);
  GVariantRef owned(version);
  // The type is checked first because g_variant_get_uint32 accepts nothing else; version 0 is
  // turned down.
  return g_variant_is_of_type(version, G_VARIANT_TYPE_UINT32) && g_variant_get_uint32(version) >= 1;
}

}  // namespace mv::native
