/*
 * Decides whether GDK tries X11 before Wayland, from three environment variables and, when those
 * leave it open, one question to the compositor. The question goes over a short-lived Wayland
 * connection: listeners record in a Lookup on the stack whether the global was named and whether
 * the sync was answered. This must run before GDK opens its display, as a later change of the
 * backend list has no effect on it.
 */
#include "native/displaychoice.h"

#include <gdk/gdk.h>
#include <poll.h>
#include <wayland-client.h>

#include <cstdlib>
#include <cstring>

#include "base/netio.h"

namespace mv::native {

namespace {

struct Lookup {
  const std::string* name;
  bool found = false;
  bool synced = false;
};

const wl_registry_listener kRegistryListener = {
    [](void* data, wl_registry*, uint32_t, const char* interface, uint32_t) {
      auto* lookup = static_cast<Lookup*>(data);
      if (*lookup->name == interface) lookup->found = true;
    },
    [](void*, wl_registry*, uint32_t) {},
};

// The compositor lists its globals before it answers a sync sent after
// asking for them.
const wl_callback_listener kSyncListener = {
    [](void* data, wl_callback*, uint32_t) { static_cast<Lookup*>(data)->synced = true; },
};

// A variable that is set but empty counts as unset.
bool set(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

}  // namespace

std::optional<bool> waylandHasGlobal(const std::string& interfaceName, std::chrono::milliseconds deadline) {
  wl_display* display = wl_display_connect(nullptr);
  if (!display) return std::nullopt;
  Lookup lookup{&interfaceName};
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistryListener, &lookup);
  wl_callback* sync = wl_display_sync(display);
  wl_callback_add_listener(sync, &kSyncListener, &lookup);
  // A compositor that hangs must not hold the start up: read under a deadline.
  auto until = std::chrono::steady_clock::now() + deadline;
  // Each pass announces a read, which must then be cancelled or carried out, so the exits before
  // the read cancel it. Announcing fails while events are queued, and dispatching those may
  // already complete the sync, hence the second check.
  while (!lookup.synced) {
    while (wl_display_prepare_read(display) != 0) wl_display_dispatch_pending(display);
    if (lookup.synced) {
      wl_display_cancel_read(display);
      break;
    }
    wl_display_flush(display);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      wl_display_cancel_read(display);
      break;
    }
    if (waitReady(wl_display_get_fd(display), POLLIN, until) != Ready::Yes) {
      wl_display_cancel_read(display);
      break;
    }
    if (wl_display_read_events(display) != 0) break;
    wl_display_dispatch_pending(display);
  }
  std::optional<bool> answer;
  // Without the sync the list may be incomplete, so even a global already seen gives no answer.
  if (lookup.synced) answer = lookup.found;
  wl_callback_destroy(sync);
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  return answer;
}

bool chooseDisplayBackend() {
  bool wayland = set("WAYLAND_DISPLAY"), x11 = set("DISPLAY"), chosen = set("GDK_BACKEND");
  // Asked only where the answer matters.
  std::optional<bool> layerShell;
  if (!chosen && wayland && x11) layerShell = waylandHasGlobal(kLayerShellGlobal, std::chrono::milliseconds(2000));
  // An empty layerShell, from a question not asked or not answered, does not equal false, so GDK's
  // own choice stands.
  if (!consoleOnX11(chosen, wayland, x11, layerShell)) return false;
  // Wayland stays the fallback, should XWayland not start.
  gdk_set_allowed_backends("x11,wayland");
  return true;
}

}  // namespace mv::native
