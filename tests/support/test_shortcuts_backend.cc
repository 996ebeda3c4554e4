// mv-test-shortcuts: a global shortcuts backend for the tests, behind the
// real xdg-desktop-portal frontend. It owns
// org.freedesktop.impl.portal.desktop.mvtest on the session bus (the one in
// DBUS_SESSION_BUS_ADDRESS) and serves, at /org/freedesktop/portal/desktop:
//
//   org.freedesktop.impl.portal.GlobalShortcuts  what the frontend calls;
//     every session is an org.freedesktop.impl.portal.Session object at the
//     handle the frontend chose (Close; Closed when the desktop ends it).
//   com.mirravel.test.Shortcuts  what a test calls, standing in for the
//     person at the keyboard and in the desktop's settings:
//     Press(), Repeat(), Release()  Activated, another Activated while held,
//       Deactivated, for the bound shortcut of the newest session;
//     SetBindAnswer(u)  the answer to the next BindShortcuts only (0 bound,
//       1 the person declined, 2 failed); 0 again afterwards;
//     Bound() -> s  the trigger bound in the newest session, "" if none;
//     ChangeShortcuts(s)  the person chose another trigger (ShortcutsChanged;
//       "" takes the key away);
//     CloseSession()  the desktop ends the newest session (Closed).
//
// The frontend finds it through a .portal file naming this bus name (see
// the tests); start it before the frontend. Prints "ready" on stdout once
// the name is owned. Ends on SIGTERM or SIGINT.
#include <gio/gio.h>
#include <glib-unix.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The tests' .portal file and the frontend find this process by these strings, and main looks the
// interfaces up in the XML by them, so a changed interface name must be changed in the XML as
// well.
constexpr char kBusName[] = "org.freedesktop.impl.portal.desktop.mvtest";
constexpr char kPath[] = "/org/freedesktop/portal/desktop";
constexpr char kImplIface[] = "org.freedesktop.impl.portal.GlobalShortcuts";
constexpr char kSessionIface[] = "org.freedesktop.impl.portal.Session";

// GDBus checks incoming arguments against these signatures before a handler runs and refuses
// methods not declared here. That is why the handlers unpack with fixed format strings and carry
// no branch for unknown names. A method added here needs a branch in its handler, or its caller
// gets no proper answer.
const char kXml[] =
    "<node>"
    "<interface name='org.freedesktop.impl.portal.GlobalShortcuts'>"
    " <method name='CreateSession'><arg type='o' name='handle' direction='in'/>"
    "  <arg type='o' name='session_handle' direction='in'/><arg type='s' name='app_id' direction='in'/>"
    "  <arg type='a{sv}' name='options' direction='in'/>"
    "  <arg type='u' name='response' direction='out'/><arg type='a{sv}' name='results' direction='out'/></method>"
    " <method name='BindShortcuts'><arg type='o' name='handle' direction='in'/>"
    "  <arg type='o' name='session_handle' direction='in'/><arg type='a(sa{sv})' name='shortcuts' direction='in'/>"
    "  <arg type='s' name='parent_window' direction='in'/><arg type='a{sv}' name='options' direction='in'/>"
    "  <arg type='u' name='response' direction='out'/><arg type='a{sv}' name='results' direction='out'/></method>"
    " <method name='ListShortcuts'><arg type='o' name='handle' direction='in'/>"
    "  <arg type='o' name='session_handle' direction='in'/>"
    "  <arg type='u' name='response' direction='out'/><arg type='a{sv}' name='results' direction='out'/></method>"
    " <signal name='Activated'><arg type='o'/><arg type='s'/><arg type='t'/><arg type='a{sv}'/></signal>"
    " <signal name='Deactivated'><arg type='o'/><arg type='s'/><arg type='t'/><arg type='a{sv}'/></signal>"
    " <signal name='ShortcutsChanged'><arg type='o'/><arg type='a(sa{sv})'/></signal>"
    " <property name='version' type='u' access='read'/>"
    "</interface>"
    "<interface name='com.mirravel.test.Shortcuts'>"
    " <method name='Press'/><method name='Repeat'/><method name='Release'/>"
    " <method name='SetBindAnswer'><arg type='u' name='response' direction='in'/></method>"
    " <method name='Bound'><arg type='s' name='trigger' direction='out'/></method>"
    " <method name='ChangeShortcuts'><arg type='s' name='trigger' direction='in'/></method>"
    " <method name='CloseSession'/>"
    "</interface>"
    "<interface name='org.freedesktop.impl.portal.Session'>"
    " <method name='Close'/>"
    " <signal name='Closed'/>"
    " <property name='version' type='u' access='read'/>"
    "</interface>"
    "</node>";

// In lists from the frontend, trigger holds the preferred trigger; shortcutList reports the same
// field as the trigger description.
struct Shortcut {
  std::string id, description, trigger;
};

// The handle is both the D-Bus object path and the key sessionAt searches by. bound stays empty
// until BindShortcuts succeeds or ChangeShortcuts sets a trigger, and an empty bound list is what
// counts as "nothing bound" in the control calls.
struct Session {
  std::string handle;
  guint objectId = 0;
  std::vector<Shortcut> asked;  // named in CreateSession or BindShortcuts
  std::vector<Shortcut> bound;  // what the person accepted
};

// main fills in the three pointers before the loop runs and releases them after it ends, so the
// callbacks in between can use them without a check.
struct Backend {
  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* info = nullptr;
  GMainLoop* loop = nullptr;
  std::vector<Session> sessions;  // oldest first
  // BindShortcuts reads this and puts it back to 0, so one SetBindAnswer steers one bind.
  guint32 nextBindAnswer = 0;
};

// Global because the GDBus callbacks are registered without user data. They run from the one main
// loop, one at a time, so no lock is needed.
Backend backend;

// Copies an a(sa{sv}) list into plain structs. A null list or one of another type gives an empty
// vector, which lets callers pass on the result of a failed lookup directly.
std::vector<Shortcut> shortcutsIn(GVariant* list) {
  std::vector<Shortcut> out;
  if (!list || !g_variant_is_of_type(list, G_VARIANT_TYPE("a(sa{sv})"))) return out;
  GVariantIter iter;
  g_variant_iter_init(&iter, list);
  const gchar* id = nullptr;
  GVariant* props = nullptr;
  // "&s" lends a pointer into the list, while "@a{sv}" hands over a reference. The reference must
  // be dropped in each round, so an early exit added to this loop would have to unref props first.
  while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &props)) {
    Shortcut s{id, "", ""};
    const gchar* text = nullptr;
    // The lookup fails on a missing key and on a value that isn't a string; the field then keeps
    // its empty string.
    if (g_variant_lookup(props, "description", "&s", &text)) s.description = text;
    if (g_variant_lookup(props, "preferred_trigger", "&s", &text)) s.trigger = text;
    out.push_back(s);
    g_variant_unref(props);
  }
  return out;
}

// The list as the portal reports bound shortcuts: trigger_description is
// what the person sees in the desktop's settings.
GVariant* shortcutList(const std::vector<Shortcut>& list) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(sa{sv})"));
  for (const Shortcut& s : list) {
    // One inner builder per shortcut. Ending it yields a floating variant that the outer builder
    // takes over, so nothing is unreferenced here; the returned list is floating too and belongs
    // to whatever it is packed into.
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&props, "{sv}", "description", g_variant_new_string(s.description.c_str()));
    g_variant_builder_add(&props, "{sv}", "trigger_description", g_variant_new_string(s.trigger.c_str()));
    g_variant_builder_add(&builder, "(s@a{sv})", s.id.c_str(), g_variant_builder_end(&props));
  }
  return g_variant_builder_end(&builder);
}

// The dictionary has the "shortcuts" key even for an empty list, so a refusal and a new session
// both answer with an empty array rather than an empty dictionary.
GVariant* results(const std::vector<Shortcut>& list) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&builder, "{sv}", "shortcuts", shortcutList(list));
  return g_variant_builder_end(&builder);
}

// The pointer leads into the sessions vector, so it is good only until a session is added or
// dropped. An unknown handle gives nullptr.
Session* sessionAt(const std::string& handle) {
  for (Session& s : backend.sessions) {
    if (s.handle == handle) return &s;
  }
  return nullptr;
}

// Sessions are appended as they are created, so the last one is the newest. When it is dropped,
// the one created before it takes its place.
Session* newest() { return backend.sessions.empty() ? nullptr : &backend.sessions.back(); }

// Unregisters the object before erasing the entry, since the entry holds the registration id. An
// unknown handle changes nothing.
void dropSession(const std::string& handle) {
  for (auto it = backend.sessions.begin(); it != backend.sessions.end(); ++it) {
    if (it->handle != handle) continue;
    g_dbus_connection_unregister_object(backend.bus, it->objectId);
    backend.sessions.erase(it);
    // Erasing invalidates the iterator, so the loop must not go on.
    return;
  }
}

// Takes over a floating params; nullptr stands for a signal without arguments. The null
// destination makes it a broadcast. The flush blocks until the signal is written out, so it leaves
// before the reply to the control call that caused it.
void emit(const char* path, const char* iface, const char* signal, GVariant* params) {
  g_dbus_connection_emit_signal(backend.bus, nullptr, path, iface, signal, params, nullptr);
  g_dbus_connection_flush_sync(backend.bus, nullptr, nullptr);
}

// The result must be exactly 64 bits wide, as it is passed through varargs for the "t" in
// shortcutSignal's format.
guint64 nowMicros() { return static_cast<guint64>(g_get_real_time()); }

// One handler serves the objects of all sessions; the object path tells which session is meant.
// Unlike CloseSession, this way of ending sends no Closed signal, because the caller itself asked
// for it.
void onSessionCall(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar* method, GVariant*,
                   GDBusMethodInvocation* invocation, gpointer) {
  if (g_strcmp0(method, "Close") == 0) dropSession(path);
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// Answers any property read with 1. That is enough because version is the one property the XML
// declares.
GVariant* version(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**, gpointer) {
  return g_variant_new_uint32(1);
}

// The frontend's calls.
void onPortalCall(GDBusMethodInvocation* invocation, const std::string& method, GVariant* params) {
  if (method == "CreateSession") {
    const gchar* handle = nullptr;
    GVariant* options = nullptr;
    // The null pointers skip arguments that aren't used. handle is borrowed from params, while
    // options is a new reference that is released below.
    g_variant_get(params, "(o&os@a{sv})", nullptr, &handle, nullptr, &options);
    Session session;
    session.handle = handle;
    // Gives null when the option is missing or has another type; shortcutsIn turns that into an
    // empty list.
    GVariant* asked = g_variant_lookup_value(options, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
    session.asked = shortcutsIn(asked);
    if (asked) g_variant_unref(asked);
    g_variant_unref(options);
    static const GDBusInterfaceVTable vtable = {&onSessionCall, &version, nullptr, {}};
    GError* error = nullptr;
    // The object is registered before the session is stored, so a handle that can't be registered,
    // such as one already in use, is answered with 2 and leaves no entry behind.
    session.objectId = g_dbus_connection_register_object(
        backend.bus, handle, g_dbus_node_info_lookup_interface(backend.info, kSessionIface), &vtable, nullptr,
        nullptr, &error);
    if (!session.objectId) {
      g_printerr("mv-test-shortcuts: session %s: %s\n", handle, error->message);
      g_clear_error(&error);
      return g_dbus_method_invocation_return_value(invocation,
                                                   g_variant_new("(u@a{sv})", 2u, results({})));
    }
    // From here on this is the session that the control calls act on.
    backend.sessions.push_back(session);
    // The 1.16 frontend reads "shortcuts" from these results unchecked.
    return g_dbus_method_invocation_return_value(invocation, g_variant_new("(u@a{sv})", 0u, results({})));
  }
  if (method == "BindShortcuts") {
    const gchar* handle = nullptr;
    GVariant* list = nullptr;
    g_variant_get(params, "(o&o@a(sa{sv})s@a{sv})", nullptr, &handle, &list, nullptr, nullptr);
    std::vector<Shortcut> asked = shortcutsIn(list);
    g_variant_unref(list);
    // Taken and cleared before the session is looked up, so a bind on an unknown handle uses it up
    // too. After SetBindAnswer(1), the first bind answers 1 and the next one 0.
    guint32 answer = backend.nextBindAnswer;
    backend.nextBindAnswer = 0;
    Session* session = sessionAt(handle);
    if (!session) answer = 2;
    // Returns before the session is touched: it may be null here, and after a refusal an earlier
    // binding stays as it was.
    if (answer != 0) {
      return g_dbus_method_invocation_return_value(invocation, g_variant_new("(u@a{sv})", answer, results({})));
    }
    // Some desktops take only what CreateSession named; this one takes both.
    if (asked.empty()) asked = session->asked;
    // Replaces the earlier binding instead of adding to it. The list from CreateSession is used
    // only when this call names no shortcuts.
    session->bound = asked;
    return g_dbus_method_invocation_return_value(invocation, g_variant_new("(u@a{sv})", 0u, results(asked)));
  }
  if (method == "ListShortcuts") {
    const gchar* handle = nullptr;
    g_variant_get(params, "(o&o)", nullptr, &handle);
    Session* session = sessionAt(handle);
    // A known session with nothing bound answers 0 with an empty list; an unknown handle answers
    // 2.
    return g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(u@a{sv})", session ? 0u : 2u, results(session ? session->bound : std::vector<Shortcut>{})));
  }
}

// Signals only the first bound shortcut, whatever the number bound, and does nothing without one.
// No held state is kept, so the test decides the order of presses and releases.
void shortcutSignal(const char* signal) {
  Session* session = newest();
  if (!session || session->bound.empty()) return;
  emit(kPath, kImplIface, signal,
       g_variant_new("(ost@a{sv})", session->handle.c_str(), session->bound.front().id.c_str(), nowMicros(),
                     g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)));
}

// The test's calls: answers an error when there is nothing to act on, so a
// test that drives too early learns it at once.
void onControlCall(GDBusMethodInvocation* invocation, const std::string& method, GVariant* params) {
  Session* session = newest();
  bool bound = session && !session->bound.empty();
  // This is a complete reply. An invocation must be answered once, so callers return straight
  // after it and never reach the reply at the end.
  auto nothingBound = [&] {
    g_dbus_method_invocation_return_dbus_error(invocation, "com.mirravel.test.Shortcuts.NotBound",
                                               "no session has a bound shortcut");
  };
  if (method == "Press" || method == "Repeat") {
    if (!bound) return nothingBound();
    shortcutSignal("Activated");
  } else if (method == "Release") {
    if (!bound) return nothingBound();
    shortcutSignal("Deactivated");
  } else if (method == "SetBindAnswer") {
    g_variant_get(params, "(u)", &backend.nextBindAnswer);
  } else if (method == "Bound") {
    // Having nothing bound is a valid answer here, not an error, so a test can poll for the
    // binding.
    return g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(s)", bound ? session->bound.front().trigger.c_str() : ""));
  } else if (method == "ChangeShortcuts") {
    if (!session) return nothingBound();
    const gchar* trigger = nullptr;
    g_variant_get(params, "(&s)", &trigger);
    // A copy, since bound is overwritten below. Falling back to the asked list lets a test give a
    // key to a session whose bind was declined.
    std::vector<Shortcut> list = session->bound.empty() ? session->asked : session->bound;
    if (list.empty()) return nothingBound();
    for (Shortcut& s : list) s.trigger = trigger;
    // With "" the binding is cleared, yet the signal still lists the shortcuts, each with an empty
    // trigger description. Bound() then returns "" and Press() fails until another trigger is set.
    session->bound = *trigger ? list : std::vector<Shortcut>{};
    emit(kPath, kImplIface, "ShortcutsChanged", g_variant_new("(o@a(sa{sv}))", session->handle.c_str(), shortcutList(list)));
  } else if (method == "CloseSession") {
    if (!session) return nothingBound();
    // Copied because dropSession erases the entry that owns the string.
    std::string handle = session->handle;
    emit(handle.c_str(), kSessionIface, "Closed", nullptr);
    dropSession(handle);
  }
  // Reached after the signal was flushed, so a test that has its reply knows the signal is already
  // on its way.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// Both interfaces at kPath share this handler. Only two are registered there, so whatever isn't
// the portal's is a control call.
void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar* iface, const gchar* method,
            GVariant* params, GDBusMethodInvocation* invocation, gpointer) {
  if (g_strcmp0(iface, kImplIface) == 0) return onPortalCall(invocation, method, params);
  onControlCall(invocation, method, params);
}

// Runs from the main loop, by which time main has registered the objects. Without the flush,
// "ready" would sit in the buffer when stdout is a pipe, and a test waiting for it would hang.
void nameAcquired(GDBusConnection*, const gchar*, gpointer) {
  std::printf("ready\n");
  std::fflush(stdout);
}

// Also called when the name can't be had in the first place, not just when it is lost later.
void nameLost(GDBusConnection*, const gchar* name, gpointer) {
  g_printerr("mv-test-shortcuts: could not own %s\n", name);
  g_main_loop_quit(backend.loop);
}

// GLib calls this from the main loop and not in signal context, so quitting the loop here is
// allowed.
gboolean quit(gpointer) {
  g_main_loop_quit(backend.loop);
  return G_SOURCE_REMOVE;
}

}  // namespace

int main() {
  GError* error = nullptr;
  backend.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!backend.bus) {
    g_printerr("mv-test-shortcuts: no session bus: %s\n", error->message);
    g_clear_error(&error);
    return 1;
  }
  backend.info = g_dbus_node_info_new_for_xml(kXml, nullptr);
  backend.loop = g_main_loop_new(nullptr, FALSE);
  static const GDBusInterfaceVTable vtable = {&onCall, &version, nullptr, {}};
  // Registered before the name is requested, so a caller that sees the name on the bus finds the
  // objects there.
  for (const char* iface : {kImplIface, "com.mirravel.test.Shortcuts"}) {
    g_dbus_connection_register_object(backend.bus, kPath, g_dbus_node_info_lookup_interface(backend.info, iface),
                                      &vtable, nullptr, nullptr, nullptr);
  }
  // Without queueing, a second instance gets nameLost at once instead of waiting silently for the
  // first to end.
  guint owner = g_bus_own_name_on_connection(backend.bus, kBusName, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                             &nameAcquired, &nameLost, nullptr, nullptr);
  g_unix_signal_add(SIGTERM, quit, nullptr);
  g_unix_signal_add(SIGINT, quit, nullptr);
  g_main_loop_run(backend.loop);
  g_bus_unown_name(owner);
  g_main_loop_unref(backend.loop);
  g_dbus_node_info_unref(backend.info);
  g_object_unref(backend.bus);
  return 0;
}
