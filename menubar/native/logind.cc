#include "native/logind.h"

#include <gio/gio.h>

namespace mv::native {

namespace {

constexpr char kLogind[] = "org.freedesktop.login1";
constexpr char kManager[] = "org.freedesktop.login1.Manager";
constexpr char kPath[] = "/org/freedesktop/login1";

// Both are called without an emptiness check, so each must hold a callable.
struct Handlers {
  std::function<void()> onShutdown;
  std::function<void()> onWake;
};

// False means either a (false) signal or parameters of another type; a caller that acts on false
// must check the type itself.
bool announced(GVariant* parameters) {
  gboolean starting = FALSE;
  if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) g_variant_get(parameters, "(b)", &starting);
  return starting;
}

void prepareForShutdown(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, gpointer data) {
  if (announced(parameters)) static_cast<Handlers*>(data)->onShutdown();
}

// PrepareForSleep(true) comes before the sleep, (false) after the wake.
void prepareForSleep(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                     GVariant* parameters, gpointer data) {
  // Without the type check, a malformed signal would read as false and count as a wake.
  if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)")) && !announced(parameters)) {
    static_cast<Handlers*>(data)->onWake();
  }
}

}  // namespace

void watchLogind(std::function<void()> onShutdown, std::function<void()> onWake) {
  auto* handlers = new Handlers{std::move(onShutdown), std::move(onWake)};  // lives with the process
  g_bus_get(
      G_BUS_TYPE_SYSTEM, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        GDBusConnection* bus = g_bus_get_finish(result, nullptr);
        if (!bus) {
          // No system bus: nothing will ever announce anything.
          delete static_cast<Handlers*>(data);
          return;
        }
        // GLib would end the process with SIGTERM when the system bus
        // goes away (it restarts, say): the announcements stop, the
        // companion goes on.
        g_dbus_connection_set_exit_on_close(bus, FALSE);
        // Only the login manager's own name may announce a shutdown or a wake.
        g_dbus_connection_signal_subscribe(bus, kLogind, kManager, "PrepareForShutdown", kPath, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, prepareForShutdown, data, nullptr);
        g_dbus_connection_signal_subscribe(bus, kLogind, kManager, "PrepareForSleep", kPath, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, prepareForSleep, data, nullptr);
      },
      handlers);
}

}  // namespace mv::native
