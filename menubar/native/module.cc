// The module's one entry point.
#include "native/native_side.h"
#include "native/gtkloop.h"
#include "native/gtkstart.h"
#include "native/keys/keytap.h"
#include "native/keys/portalbridge.h"
#include "native/console/windowside.h"
#include "native/statusitem/indicator.h"
#include "native/console/webkitside.h"
#include "native/console/downloads/downloads.h"

#include <gtk/gtk.h>

namespace mv::native {
namespace {

class GtkNativeSide final : public NativeSide {
 public:
  // Chosen once: the desktop's global shortcuts on a Wayland session, the
  // X server's keyboard otherwise.
  NativeKeys keys() override {
    static const bool wayland = waylandSession();
    if (wayland) {
      return {portalKeysTrusted, portalKeysStart, portalOpenSettings, mvStayAwake, portalKeysGrab, portalSetGoKey,
              true};
    }
    return x11Keys();
  }
  // Without a display there is no console window: the logic then opens
  // the console in the browser.
  const MvWindowBridge* windowBridge(MvGoEventFn goEvent, const std::string& supportDir,
                                     const std::string& cacheDir, Face face) override {
    // What a run killed mid-download left, with a display or without.
    clearStaleDownloads();
    if (!startGtk()) return makeWindowBridge(windowlessSide(), false, goEvent);
    return makeWindowBridge(webKitSide(supportDir, cacheDir, face), true, goEvent);
  }
  std::unique_ptr<StatusItem> makeStatusItem() override { return makeIndicatorStatusItem(); }
};

}  // namespace
}  // namespace mv::native

extern "C" __attribute__((visibility("default"))) mv::native::NativeSide* mvNativeSide() {
  static mv::native::GtkNativeSide side;
  return &side;
}
