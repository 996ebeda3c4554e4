// The Wayland key source: from the portal's Activated signal to the key
// callback, median over many presses, beside the same signal reaching a
// bare subscriber on the same private bus (what D-Bus itself costs).
//   portal_bench [presses]
#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "native/keys/portalkeys.h"
#include "support/fake_portal.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
std::atomic<Clock::rep> keyAt{0}, bareAt{0};

bool onKey(uint32_t, int32_t kind, bool, uint64_t) {
  if (kind == 1) keyAt.store(Clock::now().time_since_epoch().count());
  return false;
}

// A plain subscriber on a connection and thread of its own.
class BareSubscriber {
 public:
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
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
  }
  ~BareSubscriber() {
    g_main_context_invoke(context_, [](gpointer l) { g_main_loop_quit(static_cast<GMainLoop*>(l)); return gboolean(G_SOURCE_REMOVE); }, loop_);
    thread_.join();
  }

 private:
  GMainContext* context_;
  GMainLoop* loop_;
  GDBusConnection* bus_ = nullptr;
  std::thread thread_;
};

double medianMs(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int presses = argc > 1 ? std::atoi(argv[1]) : 200;
  mvtest::TempDir dir;
  mvtest::PrivateBus bus(dir.path());
  if (!bus.ready()) {
    std::fprintf(stderr, "portal_bench: dbus-daemon did not start\n");
    return 1;
  }
  mvtest::FakePortal portal(bus.address(), {});
  if (!portal.own()) return 1;
  BareSubscriber bare(bus.address());
  mv::native::PortalKeys keys(bus.address(), {});
  keys.setGoKey(onKey);
  keys.bind(49, 0x40000, "CTRL+space");
  if (keys.state(std::chrono::seconds(5)) != mv::native::PortalKeys::State::Bound) {
    std::fprintf(stderr, "portal_bench: the key was not bound\n");
    return 1;
  }
  std::vector<double> toKey, toBare;
  for (int i = 0; i < presses; ++i) {
    keyAt.store(0);
    bareAt.store(0);
    auto sent = Clock::now();
    portal.activated();
    auto limit = sent + std::chrono::seconds(2);
    while ((keyAt.load() == 0 || bareAt.load() == 0) && Clock::now() < limit) std::this_thread::sleep_for(std::chrono::microseconds(50));
    if (keyAt.load() && bareAt.load()) {
      toKey.push_back(std::chrono::duration<double, std::milli>(Clock::duration(keyAt.load()) - sent.time_since_epoch()).count());
      toBare.push_back(std::chrono::duration<double, std::milli>(Clock::duration(bareAt.load()) - sent.time_since_epoch()).count());
    }
    portal.deactivated();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::printf("portal Activated -> key callback: median %.2f ms over %zu presses (goal <= 10 ms)\n", medianMs(toKey),
              toKey.size());
  std::printf("yardstick, the same signal to a bare subscriber on the same bus: median %.2f ms\n", medianMs(toBare));
  std::printf("RESULT portal_activated_ms=%.3f\nRESULT bare_signal_ms=%.3f\n", medianMs(toKey), medianMs(toBare));
  return toKey.size() == static_cast<size_t>(presses) ? 0 : 1;
}
