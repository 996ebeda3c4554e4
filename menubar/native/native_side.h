// The native side lives in a module of its own, which only the running
// instance loads: a status run or a second launch never pays for GTK.
#pragma once

#include <memory>

#include "runloop.h"
#include "statusitem.h"

namespace mv::native {

inline constexpr char kModuleName[] = "mirravel-native.so";
inline constexpr char kEntryName[] = "mvNativeSide";

class NativeSide {
 public:
  virtual ~NativeSide() = default;
  virtual std::unique_ptr<RunLoop> makeRunLoop() = 0;
  // The status item and its menu, on the same main loop.
  virtual std::unique_ptr<StatusItem> makeStatusItem() = 0;
};

}  // namespace mv::native

extern "C" mv::native::NativeSide* mvNativeSide();
