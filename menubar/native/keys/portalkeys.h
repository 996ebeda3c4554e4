// The global key source on a Wayland session: the desktop's global
// shortcuts portal. Applications there cannot see other applications'
// keys; the desktop binds one shortcut for us (asking the person where it
// wants to), keeps its keys from the application in front, and tells us
// when it goes down (Activated) and up (Deactivated).
//
// The portal is spoken to on a thread of its own with its own GLib main
// context and bus connection, so no answer of the portal ever waits on, or
// holds up, the main loop; nothing here touches GTK. The steps are in
// portalsession, the hold's heartbeat in heartbeat, KDE's check in
// kdeaccel, the bridge functions in portalbridge.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "native/glibptr.h"
#include "native/keys/keyrepeat.h"
#include "native/keys/keytap.h"
#include "native/keys/portalsession.h"

namespace mv::native {

class PortalKeys {
 public:
  using State = PortalState;

  // busAddress "" is the session's own bus; repeat reads the desktop's key
  // repeat at each press (none: desktopKeyRepeat).
  PortalKeys(std::string busAddress, PortalDeadlines deadlines, std::function<KeyRepeat()> repeat = {});
  ~PortalKeys();
  PortalKeys(const PortalKeys&) = delete;
  PortalKeys& operator=(const PortalKeys&) = delete;

  void setGoKey(MvGoKeyFn callback) { shared_.goKey.store(callback); }

  // Binds the combination anew (code kNoKey: none); returns at once.
  void bind(uint32_t code, uint64_t flags, std::string trigger);

  // The state, after waiting up to settle for an answer under way.
  State state(std::chrono::milliseconds settle) { return shared_.get(settle); }

 private:
  using ContextRef = std::unique_ptr<GMainContext, GReleaser<g_main_context_unref>>;
  using LoopRef = std::unique_ptr<GMainLoop, GReleaser<g_main_loop_unref>>;

  void run();  // the portal's thread

  const std::string busAddress_;
  const PortalDeadlines deadlines_;
  const std::function<KeyRepeat()> repeat_;
  PortalShared shared_;
  GRef<GCancellable> cancel_;
  ContextRef context_;
  LoopRef loop_;
  std::unique_ptr<PortalSession> session_;  // the portal's thread only, made before its loop runs
  std::thread thread_;
};

}  // namespace mv::native
