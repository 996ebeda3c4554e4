/*
 * Plays the desktop portal, and on request KDE's shortcut service, on a private message bus. The
 * constructor connects and registers the objects, own() then takes the bus names, and a thread
 * running a main loop of its own serves the calls through onCall. A portal request is answered
 * twice, as the real protocol does: the method returns a request path at once, and answer() queues
 * a Response signal on that path. The setup chooses the outcomes. What clients sent is gathered in
 * seen_ under mu_, while the test thread reads copies and emits signals.
 */
#include "support/fake_portal.h"

#include <sys/stat.h>

#include <fstream>
#include <memory>

#include "native/glibptr.h"

namespace mvtest {

namespace {

using mv::native::GRef;
using mv::native::GVariantRef;
using NodeInfoRef = std::unique_ptr<GDBusNodeInfo, mv::native::GReleaser<g_dbus_node_info_unref>>;

constexpr char kPath[] = "/org/freedesktop/portal/desktop";
constexpr char kIface[] = "org.freedesktop.portal.GlobalShortcuts";

// The order of the interfaces matters, since they are picked by index: 0 GlobalShortcuts, 1
// Session, 2 Settings, 3 Registry, 4 KGlobalAccel. Add new ones at the end.
const char kShortcutsXml[] =
    "<node><interface name='org.freedesktop.portal.GlobalShortcuts'>"
    "<method name='CreateSession'><arg type='a{sv}' direction='in'/><arg type='o' direction='out'/></method>"
    "<method name='BindShortcuts'><arg type='o' direction='in'/><arg type='a(sa{sv})' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='a{sv}' direction='in'/><arg type='o' direction='out'/></method>"
    "<method name='ListShortcuts'><arg type='o' direction='in'/><arg type='a{sv}' direction='in'/>"
    "<arg type='o' direction='out'/></method>"
    "<property name='version' type='u' access='read'/>"
    "</interface>"
    "<interface name='org.freedesktop.portal.Session'><method name='Close'/></interface>"
    "<interface name='org.freedesktop.portal.Settings'><property name='version' type='u' access='read'/></interface>"
    "<interface name='org.freedesktop.host.portal.Registry'><method name='Register'><arg type='s' direction='in'/>"
    "<arg type='a{sv}' direction='in'/></method></interface>"
    "<interface name='org.kde.KGlobalAccel'><method name='allActionsForComponent'><arg type='as' direction='in'/>"
    "<arg type='aas' direction='out'/></method><method name='shortcutKeys'><arg type='as' direction='in'/>"
    "<arg type='a(ai)' direction='out'/></method></interface>"
    "</node>";

// Ctrl+Space as KDE keeps a key: Qt's modifier bits with the key's code.
constexpr gint32 kKdeCtrlSpace = 0x04000000 | 0x20;

// Builds the results of a ListShortcuts response. An empty trigger still gives a "shortcuts"
// entry, with an empty list in it. The returned variant is floating, and answer() takes it over.
GVariant* listing(const std::string& trigger) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
  if (!trigger.empty()) {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&props, "{sv}", "description", g_variant_new_string("Hold to talk to Mirravel"));
    g_variant_builder_add(&props, "{sv}", "trigger_description", g_variant_new_string(trigger.c_str()));
    g_variant_builder_add(&list, "(s@a{sv})", "hold-to-talk", g_variant_builder_end(&props));
  }
  GVariantBuilder results;
  g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&results, "{sv}", "shortcuts", g_variant_builder_end(&list));
  return g_variant_builder_end(&results);
}

// Gives the preferred_trigger of the last shortcut that has one, or an empty string when none
// does.
std::string triggerIn(GVariant* shortcuts) {
  std::string trigger;
  GVariantIter iter;
  g_variant_iter_init(&iter, shortcuts);
  const gchar* id = nullptr;
  GVariant* props = nullptr;
  while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &props)) {
    // Each step of the iterator hands over a new reference to props, which this releases at the
    // end of the pass; the borrowed trigger text is copied before that.
    GVariantRef owned(props);
    const gchar* t = nullptr;
    if (g_variant_lookup(props, "preferred_trigger", "&s", &t)) trigger = t;
  }
  return trigger;
}

// Answers every property read with 1, which suffices because the described interfaces have no
// property but version.
GVariant* property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**, gpointer) {
  return g_variant_new_uint32(1);
}

}  // namespace

// A configuration of its own: no service folders, so nothing the machine
// has installed (a real portal above all) is started on this bus.
PrivateBus::PrivateBus(const std::string& folder) {
  std::string socket = folder + "/bus";
  address_ = "unix:path=" + socket;
  std::string config = folder + "/bus.conf";
  std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig><type>session</type><listen>" << address_ << "</listen>"
                           "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\"/>"
                           "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy></busconfig>\n";
  // With --nofork the daemon stays in the process started here instead of moving to a background
  // child.
  daemon_.emplace("/usr/bin/dbus-daemon", std::vector<std::string>{"--config-file=" + config, "--nofork"},
                  EnvChanges{});
  // The socket's file is there before the daemon listens on it: ready once
  // a client gets in.
  ready_ = eventually(
      [&] {
        // A cheap look at the file first, so that no connection is tried before there is a socket.
        struct stat st {};
        if (::stat(socket.c_str(), &st) != 0) return false;
        GRef<GDBusConnection> probe(g_dbus_connection_new_for_address_sync(
            address_.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr));
        if (!probe) return false;
        g_dbus_connection_close_sync(probe.get(), nullptr, nullptr);
        return true;
      },
      std::chrono::seconds(10));
}

FakePortal::FakePortal(const std::string& busAddress, FakePortalSetup setup)
    : setup_(setup), context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
  // GDBus delivers an object's calls in the context that is the thread's default at registration.
  // Pushing context_ here makes onCall run on thread_, not on the thread that builds the portal.
  g_main_context_push_thread_default(context_);
  bus_ = g_dbus_connection_new_for_address_sync(
      busAddress.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  NodeInfoRef info(g_dbus_node_info_new_for_xml(kShortcutsXml, nullptr));
  static const GDBusInterfaceVTable vtable = {&FakePortal::onCall, &property, nullptr, {}};
  // Without a connection nothing is registered, but the thread still starts, so the destructor can
  // treat both cases alike; own() then reports the failure.
  if (bus_) {
    // Without the interface the object answers for another portal only.
    g_dbus_connection_register_object(bus_, kPath, info->interfaces[setup_.hasInterface ? 0 : 2], &vtable, this,
                                      nullptr, nullptr);
    if (setup_.hasRegistry) {
      g_dbus_connection_register_object(bus_, kPath, info->interfaces[3], &vtable, this, nullptr, nullptr);
    }
    if (setup_.kde != KdeKey::Absent) {
      g_dbus_connection_register_object(bus_, "/kglobalaccel", info->interfaces[4], &vtable, this, nullptr, nullptr);
    }
  }
  g_main_context_pop_thread_default(context_);
  // Started last, when the objects are registered and the context is no longer this thread's
  // default.
  thread_ = std::thread([this] { run(); });
}

FakePortal::~FakePortal() {
  // The quit is sent as a source on the context and so runs inside the loop. Called directly, it
  // could come before thread_ has entered g_main_loop_run and be lost, and the join below would
  // then hang.
  g_main_context_invoke(
      context_,
      [](gpointer loop) {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return gboolean(G_SOURCE_REMOVE);
      },
      loop_);
  // Callbacks use the connection, the loop and the context, so all three are released only after
  // the thread has ended.
  thread_.join();
  if (bus_) {
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

void FakePortal::run() {
  // Session objects are registered from within onCall. With this context as the default, their
  // Close calls arrive on this thread too.
  g_main_context_push_thread_default(context_);
  g_main_loop_run(loop_);
  g_main_context_pop_thread_default(context_);
}

namespace {

// Asks the bus for a name without queueing for it (flag 4), so a name that another connection
// holds gives false at once. The call blocks for up to 5 seconds.
bool ownName(GDBusConnection* bus, const char* name) {
  GVariantRef reply(g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 4u),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
  if (!reply) return false;
  guint32 result = 0;
  g_variant_get(reply.get(), "(u)", &result);
  return result == 1;  // primary owner
}

}  // namespace

bool FakePortal::own() {
  if (!bus_) return false;
  // The KDE name is taken first, so a client that waits for the portal's name finds the KDE
  // service already present.
  if (setup_.kde != KdeKey::Absent && !ownName(bus_, "org.kde.kglobalaccel")) return false;
  return ownName(bus_, "org.freedesktop.portal.Desktop");
}

// Gives up the portal's name only. The connection, the registered objects and the KDE name stay,
// so own() can take the name again.
void FakePortal::disown() {
  GVariantRef reply(g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "ReleaseName",
                                                g_variant_new("(s)", "org.freedesktop.portal.Desktop"), nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
}

// A copy made under the lock, because onCall changes seen_ on the other thread.
FakePortal::Seen FakePortal::seen() {
  std::lock_guard<std::mutex> lock(mu_);
  return seen_;
}

void FakePortal::emit(const char* signal, const std::string& id, const std::string& session) {
  // An empty session stands for the one created last; before any CreateSession there is none, and
  // no signal is sent.
  std::string handle = session.empty() ? seen().session : session;
  if (handle.empty()) return;
  g_dbus_connection_emit_signal(bus_, nullptr, kPath, kIface, signal,
                                g_variant_new("(ost@a{sv})", handle.c_str(), id.c_str(), guint64(0),
                                              g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
                                nullptr);
  // Flushing means the signal has been written to the bus when the call returns, so a test can go
  // on to wait for its effect.
  g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
}

// Passing a handle keeps emit() from falling back on the latest session, and the signal goes out
// even when no session exists.
void FakePortal::activatedElsewhere() { emit("Activated", "hold-to-talk", "/org/freedesktop/portal/desktop/session/1_1/other"); }

void FakePortal::closeSession() {
  std::string handle = seen().session;
  if (handle.empty()) return;
  // The signal comes from the session's own path, not the portal's. The handle stays in seen_ and
  // its object stays registered, so later signals still name this session.
  g_dbus_connection_emit_signal(bus_, nullptr, handle.c_str(), "org.freedesktop.portal.Session", "Closed",
                                g_variant_new("(@a{sv})", g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
                                nullptr);
  g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
}

// Call this only once a session exists, since its handle is sent as an object path, which cannot
// be empty.
void FakePortal::shortcutsChanged(const std::string& trigger) {
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&props, "{sv}", "description", g_variant_new_string("Hold to talk to Mirravel"));
  g_variant_builder_add(&props, "{sv}", "trigger_description", g_variant_new_string(trigger.c_str()));
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
  g_variant_builder_add(&list, "(s@a{sv})", "hold-to-talk", g_variant_builder_end(&props));
  g_dbus_connection_emit_signal(bus_, nullptr, kPath, kIface, "ShortcutsChanged",
                                g_variant_new("(oa(sa{sv}))", seen().session.c_str(), &list), nullptr);
  g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
}

// Sends the request's Response as told; okResults is taken.
void FakePortal::answer(const std::string& requestPath, const std::string& sender, PortalAnswer how,
                        GVariant* okResults) {
  // Takes over the floating results, so they are freed even by the answers that do not use them.
  // Cases that pack them into params add a reference of their own, which outlives the reset below.
  GVariantRef ok(g_variant_ref_sink(okResults));
  GVariant* params = nullptr;
  switch (how) {
    case PortalAnswer::Ok:
    case PortalAnswer::Late:
      params = g_variant_new("(u@a{sv})", 0u, okResults);
      break;
    // Code 2 normally means failure, but here it arrives with the full results. Failed sends the
    // same code with an empty dictionary.
    case PortalAnswer::BoundAs2:
      params = g_variant_new("(u@a{sv})", 2u, okResults);
      break;
    // Success by its code, yet the list of shortcuts is empty: a client that looks only at the
    // code would take it for a binding.
    case PortalAnswer::NothingBound: {
      GVariantBuilder results;
      g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&results, "{sv}", "shortcuts", g_variant_new_array(G_VARIANT_TYPE("(sa{sv})"), nullptr, 0));
      params = g_variant_new("(u@a{sv})", 0u, g_variant_builder_end(&results));
      break;
    }
    // Code 1 is the portal's answer for a request the user cancelled.
    case PortalAnswer::Declined:
      params = g_variant_new("(u@a{sv})", 1u, g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0));
      break;
    case PortalAnswer::Failed:
      params = g_variant_new("(u@a{sv})", 2u, g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0));
      break;
    case PortalAnswer::Malformed:
      // Only the results of CreateSession hold a session_handle, so this tells the two kinds of
      // request apart: a session gets a value of the wrong type, a binding gets a body of the
      // wrong shape.
      if (g_variant_lookup(okResults, "session_handle", "*", nullptr)) {
        // The right signature, with a session handle that is a number.
        GVariantBuilder results;
        g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&results, "{sv}", "session_handle", g_variant_new_int32(7));
        params = g_variant_new("(u@a{sv})", 0u, g_variant_builder_end(&results));
      } else {
        params = g_variant_new("(s)", "nonsense");  // not a Response's signature at all
      }
      break;
    // Leaves params null, so the function returns below without queueing anything and the client
    // keeps waiting.
    case PortalAnswer::Never:
      break;
  }
  ok.reset();
  if (!params) return;
  // Holds copies of all that the signal needs, because the source fires after answer() and its
  // caller have returned.
  struct Pending {
    GDBusConnection* bus;
    std::string path, sender;
    GVariantRef params;
  };
  // Sinking the floating params gives Pending a full reference, so emitting the signal does not
  // consume it and the delete in the callback releases it.
  auto* pending = new Pending{bus_, requestPath, sender, GVariantRef(g_variant_ref_sink(params))};
  auto send = [](gpointer data) {
    auto* p = static_cast<Pending*>(data);
    g_dbus_connection_emit_signal(p->bus, p->sender.c_str(), p->path.c_str(), "org.freedesktop.portal.Request",
                                  "Response", p->params.get(), nullptr);
    delete p;
    return gboolean(G_SOURCE_REMOVE);
  };
  // Even the immediate answer waits for the loop's next idle moment, after the present call has
  // been handled. Late waits for setup_.late milliseconds instead. Either way the signal is sent
  // from thread_.
  GSource* source = how == PortalAnswer::Late ? g_timeout_source_new(static_cast<guint>(setup_.late.count()))
                                              : g_idle_source_new();
  g_source_set_callback(source, send, pending, nullptr);
  g_source_attach(source, context_);
  // The context holds its own reference to an attached source, so this one can be dropped.
  g_source_unref(source);
}

// Handles the calls of every registered object, told apart by method name alone. It runs on
// thread_ and takes mu_ only for short updates, never while replying. The KDE and Register calls
// return early; the rest count as portal calls, and whatever is neither Close, CreateSession nor
// ListShortcuts is treated as BindShortcuts.
void FakePortal::onCall(GDBusConnection*, const gchar* sender, const gchar* path, const gchar*, const gchar* method,
                        GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<FakePortal*>(data);
  std::string method_ = method;
  if (method_ == "allActionsForComponent" || method_ == "shortcutKeys") {
    GVariantIter* id = nullptr;
    g_variant_get(params, "(as)", &id);
    const gchar* component = "";
    // The first string of a KDE action id is its component. It is borrowed from the message and
    // remains empty when the id has no strings.
    g_variant_iter_next(id, "&s", &component);
    {
      std::lock_guard<std::mutex> lock(self->mu_);
      // Keeps the first component asked for that is not empty; later calls do not replace it.
      if (self->seen_.kdeComponent.empty()) self->seen_.kdeComponent = component;
    }
    std::string asked = component;
    g_variant_iter_free(id);
    KdeKey kde = self->setup_.kde;
    if (method_ == "allActionsForComponent") {
      GVariantBuilder actions;
      g_variant_builder_init(&actions, G_VARIANT_TYPE("aas"));
      // Unknown gives an empty list, as if KDE had never heard of the component. Otherwise there
      // is one action, under the component name that was asked for.
      if (kde != KdeKey::Unknown) {
        const gchar* action[] = {asked.c_str(), "hold-to-talk", "", "Hold to talk to Mirravel", nullptr};
        g_variant_builder_add(&actions, "^as", action);
      }
      return g_dbus_method_invocation_return_value(invocation, g_variant_new("(aas)", &actions));
    }
    GVariantBuilder keys;
    g_variant_builder_init(&keys, G_VARIANT_TYPE("a(ai)"));
    // Only Active has a key. In the other states the reply is an empty list, so an action can be
    // listed and still have no key.
    if (kde == KdeKey::Active) {
      GVariantBuilder sequence;
      g_variant_builder_init(&sequence, G_VARIANT_TYPE("ai"));
      // A Qt key sequence has room for four key presses: the first is Ctrl+Space, 0x04000020, and
      // the zeros leave the others unused.
      for (gint32 key : {kKdeCtrlSpace, 0, 0, 0}) g_variant_builder_add(&sequence, "i", key);
      g_variant_builder_add(&keys, "(ai)", &sequence);
    }
    return g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ai))", &keys));
  }
  if (method_ == "Register") {
    const gchar* app = nullptr;
    g_variant_get(params, "(&sa{sv})", &app, nullptr);
    {
      std::lock_guard<std::mutex> lock(self->mu_);
      self->seen_.registeredApp = app;
      // True only if no portal call came before this one. Registering again after CreateSession
      // turns it to false, while earlier KDE calls make no difference.
      self->seen_.registeredFirst = !self->called_;
    }
    return g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  {
    std::lock_guard<std::mutex> lock(self->mu_);
    // Set for Close and for a refused ListShortcuts as well, because both reach this point.
    self->called_ = true;
  }
  if (method_ == "Close") {
    {
      std::lock_guard<std::mutex> lock(self->mu_);
      // Only counted: the session's object stays on the bus and seen_.session keeps its handle.
      ++self->seen_.closes;
    }
    return g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  // Builds the client's part of the handles from its unique bus name: ":1.42" loses the colon and
  // becomes "1_42", as object paths allow no dots.
  std::string client = sender + 1;
  for (char& c : client) {
    if (c == '.') c = '_';
  }
  // Stands for a portal too old to list shortcuts. The client gets an error in place of a request
  // path, no Response follows, and the call is not added to lists.
  if (method_ == "ListShortcuts" && !self->setup_.canList) {
    return g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                      "No such method");
  }
  // The options sit at a different place in each method: argument 0 for CreateSession, 1 for
  // ListShortcuts and 3 for BindShortcuts.
  GVariantRef options(
      g_variant_get_child_value(params, method_ == "CreateSession" ? 0 : method_ == "ListShortcuts" ? 1 : 3));
  // Used when the client gives no handle_token. A given token is borrowed from options, which
  // lives until the end of the call.
  const gchar* token = "t";
  g_variant_lookup(options.get(), "handle_token", "&s", &token);
  // A client can work this path out beforehand and subscribe to the Response before it calls:
  // client 1_42 with token abc gets /org/freedesktop/portal/desktop/request/1_42/abc.
  std::string request = std::string(kPath) + "/request/" + client + "/" + token;
  if (method_ == "CreateSession") {
    // As the frontend names it: after the client's token, where it gave one.
    const gchar* sessionToken = nullptr;
    // The count goes up even when the client's own token replaces the name, so a third session
    // without a token is s3 whatever the first two were called.
    std::string name = "s" + std::to_string(++self->sessionCount_);
    if (g_variant_lookup(options.get(), "session_handle_token", "&s", &sessionToken)) name = sessionToken;
    std::string session = std::string(kPath) + "/session/" + client + "/" + name;
    // Null when CreateSession carries no shortcuts, or has them in another type; the recorded
    // trigger is then empty.
    GVariantRef shortcuts(g_variant_lookup_value(options.get(), "shortcuts", G_VARIANT_TYPE("a(sa{sv})")));
    {
      std::lock_guard<std::mutex> lock(self->mu_);
      ++self->seen_.sessions;
      self->seen_.sessionTrigger = shortcuts ? triggerIn(shortcuts.get()) : "";
      // Recorded before the reply goes out, so a test that sees its client get a session can
      // already emit signals for it.
      self->seen_.session = session;
    }
    // The session answers Close, so a test sees the old one closed.
    NodeInfoRef info(g_dbus_node_info_new_for_xml(kShortcutsXml, nullptr));
    // No property handler here, because the Session interface describes no properties.
    static const GDBusInterfaceVTable vtable = {&FakePortal::onCall, nullptr, nullptr, {}};
    g_dbus_connection_register_object(self->bus_, session.c_str(), info->interfaces[1], &vtable, self, nullptr,
                                      nullptr);
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    // The handle goes out as a plain string or as an object path, so a client can be tested
    // against both types.
    g_variant_builder_add(&results, "{sv}", "session_handle",
                          self->setup_.handleAsString ? g_variant_new_string(session.c_str())
                                                      : g_variant_new_object_path(session.c_str()));
    // The request path is returned before answer() queues the Response, so the client receives
    // them in that order.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
    self->answer(request, sender, self->setup_.session, g_variant_builder_end(&results));
  } else if (method_ == "ListShortcuts") {
    {
      std::lock_guard<std::mutex> lock(self->mu_);
      ++self->seen_.lists;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
    // Listing succeeds whatever the setup says of sessions and bindings; only the stored trigger
    // changes what it holds.
    self->answer(request, sender, PortalAnswer::Ok, listing(self->setup_.stored));
  } else {
    GVariantRef shortcuts(g_variant_get_child_value(params, 1));
    {
      std::lock_guard<std::mutex> lock(self->mu_);
      ++self->seen_.binds;
      self->seen_.bindTrigger = triggerIn(shortcuts.get());
    }
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    // The client's own list is sent back unchanged, unlike listing(), which writes a
    // trigger_description. The builder takes its own reference, so shortcuts still releases the
    // one it holds.
    g_variant_builder_add(&results, "{sv}", "shortcuts", shortcuts.get());
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
    // The setup may turn this into a refusal, a late answer or none, though the binding has
    // already been counted in seen_.
    self->answer(request, sender, self->setup_.bind, g_variant_builder_end(&results));
  }
  (void)path;
}

}  // namespace mvtest
