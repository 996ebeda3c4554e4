// A native module for integration tests: the real main loop and bridge,
// with the fake window behind it. A test copies it next to the companion
// binary under the module's name.
#include "native/statusitem/indicator.h"
#include "native/keys/keytap.h"
#include "native/native_side.h"
#include "support/fake_window.h"

namespace {

class FakeNativeSide final : public mv::native::NativeSide {
 public:
  std::unique_ptr<mv::StatusItem> makeStatusItem() override { return mv::native::makeIndicatorStatusItem(); }
  // The real key source: tests of keys run under an X server of their own.
  mv::native::NativeKeys keys() override {
    return mv::native::x11Keys();
  }
  const MvWindowBridge* windowBridge(MvGoEventFn goEvent, const std::string&, const std::string&,
                                     mv::Face) override {
    return mv::native::makeWindowBridge(window_, true, goEvent);
  }

 private:
  mvtest::FakeWindow window_;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) mv::native::NativeSide* mvNativeSide() {
  static FakeNativeSide side;
  return &side;
}
