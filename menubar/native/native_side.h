// The native side lives in a module of its own, which only the running
// instance loads: a status run or a second launch never pays for GTK.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "faces/bridge.h"
#include "faces/facetexts.h"
#include "faces/keyseam.h"
#include "faces/runloop.h"
#include "faces/statusitem.h"

namespace mv::native {

inline constexpr char kModuleName[] = "mirravel-native.so";
inline constexpr char kEntryName[] = "mvNativeSide";

// The key source's bridge functions, as the module offers them.
struct NativeKeys {
  bool (*trusted)(bool prompt);
  KeySourceState (*start)();
  void (*openSettings)();
  void (*stayAwake)(bool on);
  // trigger: the desktop's shortcut text for the combination (CTRL+space).
  void (*grab)(uint32_t code, uint64_t flags, const char* trigger);
  void (*setGoKey)(GoKeyFn goKey);
  // The key comes from the desktop's global shortcuts (a Wayland session),
  // not from watching the X server's keyboard.
  bool throughDesktop;
};

class NativeSide {
 public:
  virtual ~NativeSide() = default;
  virtual NativeKeys keys() = 0;
  // The window bridge; events go back through goEvent. The window keeps
  // its website data under supportDir and the engine's cache in cacheDir,
  // and speaks as face. On the main thread.
  virtual const MvWindowBridge* windowBridge(MvGoEventFn goEvent, const std::string& supportDir,
                                             const std::string& cacheDir, Face face) = 0;
  // The status item and its menu, on the same main loop.
  virtual std::unique_ptr<StatusItem> makeStatusItem() = 0;
};

}  // namespace mv::native

extern "C" mv::native::NativeSide* mvNativeSide();
