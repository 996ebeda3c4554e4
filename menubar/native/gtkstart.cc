#include "native/gtkstart.h"

#include <atk-bridge.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "faces/windoweventnames.h"
#include "native/console/windowside.h"
#include "native/displaychoice.h"
#include "native/gtkinit.h"
#include "native/glibptr.h"
#include "native/mainqueue.h"

namespace mv::native {

namespace {

using Clock = std::chrono::steady_clock;

// As long as a bus may take to start a service it activates.
constexpr int kLongestAnswerMs = 120000;

// Where the accessibility bus is, asked once on a thread of its own.
struct BusQuestion {
  std::mutex mu;  // guards what follows
  std::condition_variable cv;
  bool done = false;
  std::string address;  // empty: no answer
  std::string error;
  bool gaveUp = false;  // start-up went on without the answer
};

BusQuestion& question() {
  static BusQuestion q;  // lives with the process: the thread may outlive start-up
  return q;
}

std::string seconds(Clock::duration d) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", std::chrono::duration<double>(d).count());
  return text;
}

// Main thread, once the bus answered after start-up gave up on it.
void startBridgeLate(const std::string& address, const std::string& after) {
  // The switches are set in place: a value replaced is never freed, so a
  // thread reading the environment meanwhile reads the old one or the new.
  g_setenv("AT_SPI_BUS_ADDRESS", address.c_str(), TRUE);
  g_setenv("NO_AT_BRIDGE", "0", TRUE);
  int result = atk_bridge_adaptor_init(nullptr, nullptr);
  sendWindowEvent(windowevent::kWaited, "accessibility bus answered after " + after +
                                (result == 0 ? "; accessibility bridge started" : "; accessibility bridge failed"));
}

// Asks as GTK's bridge would (org.a11y.Bus.GetAddress on the session bus,
// then Hello on the bus it names, then the registry there).
void askWhereTheBusIs(Clock::time_point started) {
  GErrorSlot error;
  GVariantRef reply;
  // A connection of its own, closed when done: the process's shared one
  // belongs to the main loop's users.
  const auto flags = GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  GText sessionAddress(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  GRef<GDBusConnection> bus(sessionAddress ? g_dbus_connection_new_for_address_sync(sessionAddress.get(), flags,
                                                                                    nullptr, nullptr, error.out())
                                           : nullptr);
  if (bus) {
    reply.reset(g_dbus_connection_call_sync(bus.get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                                            nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, kLongestAnswerMs,
                                            nullptr, error.out()));
    g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
  }
  std::string address;
  if (reply) {
    const gchar* text = nullptr;
    g_variant_get(reply.get(), "(&s)", &text);
    address = text ? text : "";
  }
  // The bridge then says Hello on that bus, again waiting up to 25 s: the
  // bus counts as answering once it has answered that too.
  if (!address.empty()) {
    GRef<GDBusConnection> a11y(
        g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, error.out()));
    if (a11y) {
      // And the bridge registers the process with the registry there, which
      // at login may itself wait on the desktop's settings. An error comes
      // back at once (no registry); only silence keeps the bridge waiting.
      GErrorSlot silent;
      GVariantRef pong(g_dbus_connection_call_sync(a11y.get(), "org.a11y.atspi.Registry", "/org/a11y/atspi/registry",
                                                   "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr,
                                                   G_DBUS_CALL_FLAGS_NONE, kLongestAnswerMs, nullptr, silent.out()));
      // Silence as the caller or the bus saw it (an activation that timed out).
      if (silent.matches(G_IO_ERROR, G_IO_ERROR_TIMED_OUT) || silent.matches(G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT) ||
          silent.matches(G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) || silent.matches(G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY)) {
        address.clear();
        g_propagate_error(error.out(), silent.release());
      }
      g_dbus_connection_close_sync(a11y.get(), nullptr, nullptr);
    } else {
      address.clear();
    }
  }
  std::string why = error ? error.message() : (address.empty() ? "an empty address" : "");
  BusQuestion& q = question();
  bool gaveUp = false;
  {
    std::lock_guard<std::mutex> lock(q.mu);
    q.done = true;
    q.address = address;
    q.error = why;
    gaveUp = q.gaveUp;
  }
  q.cv.notify_all();
  if (!gaveUp) return;
  std::string after = seconds(Clock::now() - started);
  if (address.empty()) {
    postToMain([after, why] {
      sendWindowEvent(windowevent::kWaited, "accessibility bus: no address after " + after + " (" + why +
                                    "); running without the accessibility bridge");
    });
    return;
  }
  postToMain([address, after] { startBridgeLate(address, after); });
}

// False when GTK would not ask the session bus: the bridge is off, or the
// address is in the environment already.
bool bridgeWouldAsk() {
  const char* off = g_getenv("NO_AT_BRIDGE");
  if (off && std::atoi(off) == 1) return false;
  const char* address = g_getenv("AT_SPI_BUS_ADDRESS");
  return !(address && *address);
}

bool startOnce() {
  // In the web engine's sandbox GIO takes a page process for a sandboxed
  // application and asks the portal for the power profile, blocking that
  // process's first load while the portal starts (the bus's activation
  // time-out, when it never does). The other monitor watches without
  // waiting; outside a sandbox it is what GIO picks anyway.
  g_setenv("GIO_USE_POWER_PROFILE_MONITOR", "dbus", FALSE);
  if (bridgeWouldAsk()) {
    Clock::time_point started = Clock::now();
    std::thread([started] { askWhereTheBusIs(started); }).detach();
    BusQuestion& q = question();
    std::unique_lock<std::mutex> lock(q.mu);
    if (!q.cv.wait_for(lock, kAccessibilityDeadline, [&] { return q.done; })) {
      q.gaveUp = true;
      lock.unlock();
      // Held off until the bus answers; the thread above starts it then.
      g_setenv("NO_AT_BRIDGE", "1", TRUE);
      postToMain([] {
        sendWindowEvent(windowevent::kWaited, "accessibility bus: no answer within " +
                                      std::to_string(kAccessibilityDeadline.count()) +
                                      " ms; the accessibility bridge starts when it answers");
      });
    }
  }
  // The display system is chosen before GTK's start; the process is named
  // by the application id before it too (GTK takes the name from argv only
  // while none is set) and after it.
  chooseDisplayBackend();
  nameAsApp();
  bool display = gtk_init_check(nullptr, nullptr);
  nameAsApp();
  return display;
}

// A file that is no bus: a connection to it fails at once, and the web
// engine's sandbox can still bind it (it binds the bus's path).
std::string noBusPath() {
  std::string dir = std::string(g_get_user_runtime_dir()) + "/mirravel-desktop";
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) return {};
  std::string path = dir + "/no-accessibility-bus";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return {};
  ::close(fd);
  return path;
}

}  // namespace

bool startGtk() {
  static const bool started = startOnce();  // main thread only
  return started;
}

void settleAccessibilityForPages() {
  static bool settled = false;  // main thread only
  if (settled) return;
  settled = true;
  BusQuestion& q = question();
  {
    std::lock_guard<std::mutex> lock(q.mu);
    if (!q.gaveUp || q.done) return;
  }
  // The engine reads the address from the environment before it asks, and
  // keeps what it read; the address is taken away again once this turn's
  // work (the first page process) is done, so later programs do not see it.
  std::string noBus = noBusPath();
  if (noBus.empty()) return;
  g_setenv("AT_SPI_BUS_ADDRESS", ("unix:path=" + noBus).c_str(), TRUE);
  sendWindowEvent(windowevent::kWaited, "accessibility bus: still no answer; the console's pages start without it");
  postToMain([] {
    BusQuestion& asked = question();
    std::lock_guard<std::mutex> lock(asked.mu);
    if (!asked.done || asked.address.empty()) g_unsetenv("AT_SPI_BUS_ADDRESS");
  });
}

}  // namespace mv::native
