// The module's one entry point.
#include "native/native_side.h"
#include "native/gtkloop.h"
#include "native/indicator.h"
#include "native/keytap.h"

namespace mv::native {
namespace {

class GtkNativeSide final : public NativeSide {
 public:
  std::unique_ptr<RunLoop> makeRunLoop() override { return makeMainRunLoop(); }
  std::unique_ptr<StatusItem> makeStatusItem() override { return makeIndicatorStatusItem(); }
  NativeKeys keys() override {
    return {mvKeysTrusted, mvKeysStart, mvOpenAccessibilitySettings, mvStayAwake, mvKeysGrab, mvSetGoKey};
  }
};

}  // namespace
}  // namespace mv::native

extern "C" __attribute__((visibility("default"))) mv::native::NativeSide* mvNativeSide() {
  static mv::native::GtkNativeSide side;
  return &side;
}
