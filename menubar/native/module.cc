// The module's one entry point.
#include "native/native_side.h"
#include "native/gtkloop.h"
#include "native/keytap.h"
#include "native/windowside.h"
#include "native/indicator.h"

namespace mv::native {
namespace {

class GtkNativeSide final : public NativeSide {
 public:
  NativeKeys keys() override {
    return {mvKeysTrusted, mvKeysStart, mvOpenAccessibilitySettings, mvStayAwake, mvKeysGrab, mvSetGoKey};
  }
  // No console window here yet: the logic opens the console in the browser.
  const MvWindowBridge* windowBridge(MvGoEventFn goEvent) override {
    return makeWindowBridge(windowlessSide(), false, goEvent);
  }
  std::unique_ptr<StatusItem> makeStatusItem() override { return makeIndicatorStatusItem(); }
};

}  // namespace
}  // namespace mv::native

extern "C" __attribute__((visibility("default"))) mv::native::NativeSide* mvNativeSide() {
  static mv::native::GtkNativeSide side;
  return &side;
}
