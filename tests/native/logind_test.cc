// Shutdown and wake announcements, on a private bus that stands in for the
// system bus: only the login manager's own name is believed.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "native/logind.h"
#include "support/main_loop.h"
#include "support/preconditions.h"
#include "support/processes.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

// Opens a new connection on each call, not GIO's shared one, so two callers are two distinct
// senders on the bus. The caller owns the reference; errors are dropped and show only as null.
GDBusConnection* connectTo(const std::string& address) {
  return g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

// With no destination the signal is broadcast to whoever subscribed. The flush sends it out before
// returning, so successive calls leave in the order written.
void announce(GDBusConnection* from, bool starting, const char* what = "PrepareForShutdown") {
  g_dbus_connection_emit_signal(from, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", what,
                                g_variant_new("(b)", starting), nullptr);
  g_dbus_connection_flush_sync(from, nullptr, nullptr);
}

// One bus for both announcements: the process keeps its system bus.
TEST(Logind, OnlyTheLoginManagerAnnouncesAShutdownOrAWake) {
  mvtest::TempDir root;
  std::string address = "unix:path=" + root.file("bus");
  mvtest::Process daemon("/usr/bin/dbus-daemon", {"--session", "--nofork", "--address=" + address}, {});
  if (!mvtest::eventually([&] { return mvtest::fileExists(root.file("bus")); }, 10s)) SKIP_OR_FAIL_UNDER_CI("no dbus-daemon");
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);

  int announced = 0;
  int woke = 0;
  // The bus address has to be in the environment by now, since GIO looks it up when it first
  // connects to the system bus.
  mv::native::watchLogind([&] { ++announced; }, [&] { ++woke; });
  GDBusConnection* manager = connectTo(address);
  GDBusConnection* stranger = connectTo(address);
  ASSERT_NE(manager, nullptr);
  ASSERT_NE(stranger, nullptr);
  // The manager must own the name before it announces anything: path, interface and signal are the
  // same for both connections, so the sender alone tells them apart.
  GVariant* owned = g_dbus_connection_call_sync(manager, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", "org.freedesktop.login1", 4u), nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  ASSERT_NE(owned, nullptr);
  g_variant_unref(owned);
  // The bus does not store signals for late subscribers, so one emitted before this wait could be
  // lost.
  mvtest::pumpFor(500ms);  // the watcher connects and subscribes

  // The two that must be ignored go first: the right value from the wrong sender, then the wrong
  // value from the right one. Counting either as well would make `announced` 2 instead of 1.
  announce(stranger, true);
  announce(manager, false);
  announce(manager, true);
  mvtest::pumpUntil([&] { return announced > 0; }, 10s);
  // The wait above ends at the first count; this extra time lets a wrongly counted signal show up.
  mvtest::pumpFor(200ms);
  EXPECT_EQ(announced, 1);

  // A sleep is announced with true, the wake after it with false.
  announce(stranger, false, "PrepareForSleep");
  // Here `true` must leave `woke` alone, the reverse of the shutdown signal, where `true` is the
  // value that counts.
  announce(manager, true, "PrepareForSleep");
  announce(manager, false, "PrepareForSleep");
  mvtest::pumpUntil([&] { return woke > 0; }, 10s);
  mvtest::pumpFor(200ms);
  EXPECT_EQ(woke, 1);
  // Still 1: the manager's `true` for sleep has the same shape as a shutdown and differs only in
  // the signal's name.
  EXPECT_EQ(announced, 1);

  g_object_unref(manager);
  g_object_unref(stranger);
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace
