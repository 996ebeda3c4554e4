// mv-slow-a11y-bus SECONDS: an accessibility bus launcher that is slow to
// start, as one is at login. A bus activates it for the name org.a11y.Bus;
// it takes the name only after SECONDS, then answers GetAddress with the
// session bus's own address (a bus that answers, which is all the bridge
// needs to start).
#include <gio/gio.h>

#include <cstdlib>
#include <string>

namespace {

constexpr char kXml[] =
    "<node><interface name='org.a11y.Bus'>"
    "<method name='GetAddress'><arg type='s' direction='out'/></method>"
    "</interface></node>";

void call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
          GDBusMethodInvocation* invocation, gpointer) {
  if (g_str_equal(method, "GetAddress")) {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", address ? address : ""));
    return;
  }
  g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
}

}  // namespace

int main(int argc, char** argv) {
  int delay = argc > 1 ? std::atoi(argv[1]) : 30;
  g_usleep(static_cast<gulong>(delay) * G_USEC_PER_SEC);
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return 1;
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
  static const GDBusInterfaceVTable vtable = {call, nullptr, nullptr, {}};
  g_dbus_connection_register_object(bus, "/org/a11y/bus", info->interfaces[0], &vtable, nullptr, nullptr, nullptr);
  g_bus_own_name_on_connection(bus, "org.a11y.Bus", G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr, nullptr, nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
}
