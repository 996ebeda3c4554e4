#include "native/logind.h"

#include <gio/gio.h>

namespace mv::native {

namespace {

constexpr char kLogind[] = "org.freedesktop.login1";

void prepareForShutdown(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, gpointer data) {
  gboolean starting = FALSE;
  if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) g_variant_get(parameters, "(b)", &starting);
  if (starting) (*static_cast<std::function<void()>*>(data))();
}

}  // namespace

void watchLogind(std::function<void()> onShutdown) {
  auto* handler = new std::function<void()>(std::move(onShutdown));  // lives with the process
  g_bus_get(
      G_BUS_TYPE_SYSTEM, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        GDBusConnection* bus = g_bus_get_finish(result, nullptr);
        if (!bus) return;
        // Only the login manager's own name may announce a shutdown.
        g_dbus_connection_signal_subscribe(bus, kLogind, "org.freedesktop.login1.Manager", "PrepareForShutdown",
                                           "/org/freedesktop/login1", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                           prepareForShutdown, data, nullptr);
      },
      handler);
}

}  // namespace mv::native
