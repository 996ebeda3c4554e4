// The module's one entry point.
#include "native/native_side.h"
#include "native/gtkloop.h"
#include "native/keys/keytap.h"
#include "native/console/windowside.h"
#include "native/statusitem/indicator.h"
#include "native/console/webkitside.h"

#include <gtk/gtk.h>

namespace mv::native {
namespace {

class GtkNativeSide final : public NativeSide {
 public:
  NativeKeys keys() override {
    return {mvKeysTrusted, mvKeysStart, mvOpenAccessibilitySettings, mvStayAwake, mvKeysGrab, mvSetGoKey};
  }
  // Without a display there is no console window: the logic then opens
  // the console in the browser.
  const MvWindowBridge* windowBridge(MvGoEventFn goEvent, const std::string& supportDir) override {
    if (!gtk_init_check(nullptr, nullptr)) return makeWindowBridge(windowlessSide(), false, goEvent);
    return makeWindowBridge(webKitSide(supportDir), true, goEvent);
  }
  std::unique_ptr<StatusItem> makeStatusItem() override { return makeIndicatorStatusItem(); }
};

}  // namespace
}  // namespace mv::native

extern "C" __attribute__((visibility("default"))) mv::native::NativeSide* mvNativeSide() {
  static mv::native::GtkNativeSide side;
  return &side;
}
