// The Wayland key source: from the portal's Activated signal to the key
// callback, median over many presses, beside the same signal reaching a
// bare subscriber on the same private bus (what D-Bus itself costs). Twice:
// from a stand-in portal, and through the real xdg-desktop-portal frontend
// with the tests' backend behind it (where the frontend is installed).
//   portal_bench [presses]
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "native/keys/portalkeys.h"
#include "support/fake_portal.h"
#include "support/processes.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
// Arrival times in raw clock ticks, with 0 meaning not arrived for the current press. They are
// atomic because measure() polls them while other threads, such as the bare subscriber's, store
// them.
std::atomic<Clock::rep> keyAt{0}, bareAt{0};

bool onKey(uint32_t, mv::KeyKind kind, bool, uint64_t) {
  // Only the press is stamped; a release that also stored its time would be taken for the arrival
  // of a press.
  if (kind == mv::KeyKind::Down) keyAt.store(Clock::now().time_since_epoch().count());
  return false;
}

// A plain subscriber on a connection and thread of its own.
class BareSubscriber {
 public:
  // GDBus delivers a signal on the main context that was the thread's default at the time of
  // subscribing. So the private context is pushed before the connection and subscription are made,
  // and popped afterwards; otherwise the callback would be tied to the caller's context, not to
  // the loop that thread_ runs.
  explicit BareSubscriber(const std::string& address) : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    g_main_context_push_thread_default(context_);
    bus_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_dbus_connection_signal_subscribe(
        bus_, nullptr, "org.freedesktop.portal.GlobalShortcuts", "Activated", nullptr, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer) {
          bareAt.store(Clock::now().time_since_epoch().count());
        },
        nullptr, nullptr);
    g_main_context_pop_thread_default(context_);
    thread_ = std::thread([this] {
      // The default context is kept per thread, so the constructor's push does not carry over to
      // this one.
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
  }
  ~BareSubscriber() {
    g_main_context_invoke(context_, [](gpointer l) { g_main_loop_quit(static_cast<GMainLoop*>(l)); return gboolean(G_SOURCE_REMOVE); }, loop_);
    // The quit above has to come first: join() returns only once the loop has ended, and
    // destroying a thread that is still joinable would terminate the process.
    thread_.join();
  }

 private:
  GMainContext* context_;
  GMainLoop* loop_;
  GDBusConnection* bus_ = nullptr;
  std::thread thread_;
};

// Sorts its own copy. An even count gives the upper middle value, so 1, 2, 3, 4 gives 3; an empty
// list gives -1, which no real time can be.
double medianMs(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

struct Figures {
  double toKey = -1, toBare = -1;
  // Presses that reached both receivers, which may be fewer than were asked for; main() compares
  // the two.
  size_t presses = 0;
};

// Presses through press(), releases through release(); each press is timed
// from just before press() to the key callback and to the bare subscriber.
Figures measure(int presses, const std::function<void()>& press, const std::function<void()>& release) {
  std::vector<double> toKey, toBare;
  for (int i = 0; i < presses; ++i) {
    // Both stamps are cleared before the press; one left from the round before would end the wait
    // at once with an old time.
    keyAt.store(0);
    bareAt.store(0);
    auto sent = Clock::now();
    press();
    // The two seconds run from before press(), so a slow press() uses up part of them. The 50 µs
    // polling step below only affects when the arrival is noticed, not the figure, since the
    // callbacks take the time themselves.
    auto limit = sent + std::chrono::seconds(2);
    while ((keyAt.load() == 0 || bareAt.load() == 0) && Clock::now() < limit) std::this_thread::sleep_for(std::chrono::microseconds(50));
    // A press counts only if both signals came, so the two medians cover the same presses.
    if (keyAt.load() && bareAt.load()) {
      // The stored ticks become a duration since the clock's epoch again before the start is taken
      // off: a start at 5.0 ms and a stamp at 5.3 ms give 0.3.
      toKey.push_back(std::chrono::duration<double, std::milli>(Clock::duration(keyAt.load()) - sent.time_since_epoch()).count());
      toBare.push_back(std::chrono::duration<double, std::milli>(Clock::duration(bareAt.load()) - sent.time_since_epoch()).count());
    }
    // Released even when the press timed out, so that the next round does not start with the key
    // still down.
    release();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return {medianMs(toKey), medianMs(toBare), toKey.size()};
}

bool bound(mv::native::PortalKeys& keys) {
  return keys.state(std::chrono::seconds(10)) == mv::native::PortalKeys::State::Bound;
}

// The stand-in portal emits Activated itself.
std::optional<Figures> throughStandIn(int presses) {
  // Declaration order matters here: locals are destroyed in reverse, so the key source and the
  // bare subscriber go before the portal, the bus and at last its directory.
  mvtest::TempDir dir;
  mvtest::PrivateBus bus(dir.path());
  if (!bus.ready()) return std::nullopt;
  mvtest::FakePortal portal(bus.address(), {});
  if (!portal.own()) return std::nullopt;
  BareSubscriber bare(bus.address());
  mv::native::PortalKeys keys(bus.address(), {});
  keys.setGoKey(onKey);
  keys.bind(49, mv::kFlagControl, "CTRL+space");
  if (!bound(keys)) return std::nullopt;
  return measure(presses, [&] { portal.activated(); }, [&] { portal.deactivated(); });
}

// The backend's Activated passes through the frontend, as on a desktop;
// both figures start at the call that makes the backend press.
std::optional<Figures> throughFrontend(int presses) {
  // A missing program gives no figures rather than an error; main() then reports this half as not
  // measured.
  const char* frontendPath = "/usr/libexec/xdg-desktop-portal";
  const std::string backendPath = std::string(MV_BIN_DIR) + "/mv-test-shortcuts";
  if (::access(frontendPath, X_OK) != 0 || ::access(backendPath.c_str(), X_OK) != 0) return std::nullopt;
  mvtest::TempDir dir;
  mvtest::PrivateBus bus(dir.path());
  if (!bus.ready()) return std::nullopt;
  std::string portals = dir.path() + "/portals";
  ::mkdir(portals.c_str(), 0755);
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // the frontend starts. Its UseIn value has to match the XDG_CURRENT_DESKTOP given to the
  // frontend, and its DBusName is the name that ctl calls.
  std::ofstream(portals + "/mvtest.portal") << "[portal]\nDBusName=org.freedesktop.impl.portal.desktop.mvtest\n"
                                               "Interfaces=org.freedesktop.impl.portal.GlobalShortcuts\nUseIn=sway\n";
  mvtest::Process backend(backendPath, {}, {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
  // The backend has to be ready before the frontend is started on the same bus.
  if (!backend.waitForLine("ready", std::chrono::seconds(10))) return std::nullopt;
  mvtest::Process frontend(frontendPath, {"--replace"},
                           {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}, {"XDG_DESKTOP_PORTAL_DIR", portals},
                            {"XDG_CURRENT_DESKTOP", "sway"}, {"WAYLAND_DISPLAY", std::nullopt}, {"DISPLAY", std::nullopt}});
  GDBusConnection* control = g_dbus_connection_new_for_address_sync(
      bus.address().c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  if (!control) return std::nullopt;
  // Returns whether a reply came within 5 s. The reply type is left open, and a floating args
  // value is taken over by the call, so callers pass it without freeing it.
  auto call = [&](const char* destination, const char* path, const char* iface, const char* method, GVariant* args) {
    GVariant* reply = g_dbus_connection_call_sync(control, destination, path, iface, method, args, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    bool ok = reply != nullptr;
    if (reply) g_variant_unref(reply);
    return ok;
  };
  // The result is dropped on purpose of timing alone: a press that fails simply never arrives and
  // is missing from the count. The call waits for the backend's reply, but the stamps may be set
  // meanwhile by the other threads.
  auto ctl = [&](const char* method) {
    call("org.freedesktop.impl.portal.desktop.mvtest", "/org/freedesktop/portal/desktop", "com.mirravel.test.Shortcuts",
         method, nullptr);
  };
  // Starting the process does not mean that its bus name is there yet, so it is pinged until it
  // answers, for up to 10 s, before the key source is created.
  bool up = mvtest::eventually(
      [&] {
        return call("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.DBus.Peer",
                    "Ping", nullptr);
      },
      std::chrono::seconds(10));
  // Stays empty if the frontend never answers or the key is not bound; both cases still reach the
  // unref below.
  std::optional<Figures> figures;
  if (up) {
    BareSubscriber bare(bus.address());
    mv::native::PortalKeys keys(bus.address(), {});
    keys.setGoKey(onKey);
    keys.bind(49, mv::kFlagControl, "CTRL+space");
    if (bound(keys)) figures = measure(presses, [&] { ctl("Press"); }, [&] { ctl("Release"); });
  }
  g_object_unref(control);
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  int presses = argc > 1 ? std::atoi(argv[1]) : 200;
  std::optional<Figures> standIn = throughStandIn(presses);
  if (!standIn) {
    std::fprintf(stderr, "portal_bench: the stand-in portal did not bind the key\n");
    return 1;
  }
  std::printf("portal Activated -> key callback: median %.2f ms over %zu presses (goal <= 10 ms)\n", standIn->toKey,
              standIn->presses);
  std::printf("yardstick, the same signal to a bare subscriber on the same bus: median %.2f ms\n", standIn->toBare);
  std::printf("RESULT portal_activated_ms=%.3f\nRESULT bare_signal_ms=%.3f\n", standIn->toKey, standIn->toBare);
  // One lost press is enough to fail the run: 199 timed out of 200 makes the exit code 1, though
  // the medians are still printed.
  bool complete = standIn->presses == static_cast<size_t>(presses);

  std::optional<Figures> frontend = throughFrontend(presses);
  if (!frontend) {
    std::printf("through the real portal frontend: not measured (xdg-desktop-portal or mv-test-shortcuts missing, "
                "or the key was not bound)\n");
    return complete ? 0 : 1;
  }
  std::printf("through the real portal frontend, backend press -> key callback: median %.2f ms over %zu presses\n",
              frontend->toKey, frontend->presses);
  std::printf("yardstick, the frontend's signal to a bare subscriber on the same bus: median %.2f ms\n",
              frontend->toBare);
  std::printf("RESULT frontend_activated_ms=%.3f\nRESULT frontend_bare_signal_ms=%.3f\n", frontend->toKey,
              frontend->toBare);
  return complete && frontend->presses == static_cast<size_t>(presses) ? 0 : 1;
}
