// The GlobalShortcuts portal as it is spoken on the bus: its names, our
// shortcut, and the readers and builders of what the calls carry. No
// state: the portal's steps are in portalsession.
#pragma once

#include <gio/gio.h>

#include <optional>
#include <string>

namespace mv::native {

inline constexpr char kShortcutId[] = "hold-to-talk";
// What the desktop shows for it in its dialog and settings.
inline constexpr char kShortcutDescription[] = "Hold to talk to Mirravel";

inline constexpr char kPortalName[] = "org.freedesktop.portal.Desktop";
inline constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
inline constexpr char kShortcutsIface[] = "org.freedesktop.portal.GlobalShortcuts";
inline constexpr char kRegistryIface[] = "org.freedesktop.host.portal.Registry";
inline constexpr char kRequestIface[] = "org.freedesktop.portal.Request";
inline constexpr char kSessionIface[] = "org.freedesktop.portal.Session";
// The frontend speaks for the desktop's own backends, which own names here.
inline constexpr char kBackendNames[] = "org.freedesktop.impl.portal.desktop";

// A member of a vardict as text, whether the portal sent it as a string or
// as an object path (1.16 sends the session handle as a string).
std::string textMember(GVariant* dict, const char* key);

// Whether a bind's results list our shortcut with a key: none when they
// list nothing at all. Listed with an empty trigger, it has no key.
std::optional<bool> boundIn(GVariant* results);

// Whether a list of shortcuts (a(sa{sv})) gives ours a trigger.
bool triggerIn(GVariant* list);

// Our one shortcut, with the trigger we would like ("" none), as the
// calls take it (a(sa{sv}), floating).
GVariant* shortcutsOf(const std::string& trigger);

// A request's options (a{sv}, floating): its handle token; for
// CreateSession also the session's token and the shortcuts.
GVariant* requestOptions(const std::string& token);
GVariant* sessionOptions(const std::string& token, GVariant* shortcuts);

// Where the portal answers a request made with token.
std::string requestPath(GDBusConnection* bus, const std::string& token);

// Whether the interface's version (a Get's reply, (v)) is one we speak.
bool offersShortcuts(GVariant* versionReply);

}  // namespace mv::native
