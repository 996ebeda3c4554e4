// The portal's steps for one shortcut, on the portal's thread. The key
// wanted last is bound as follows, each answer under a deadline, and an
// answer from a step since overtaken (a new key, a failure) is dropped:
//   rebind          the old session closed; nothing wanted is Idle
//   registerHost    once per portal: our application id (1.19 and later)
//   askVersion      the interface and its version
//   createSession   CreateSession with the shortcut
//   listShortcuts   ListShortcuts: a key the desktop keeps is taken as it is
//   bindShortcuts   BindShortcuts with the shortcut otherwise
//   checkKey        on KDE, whether the key named is active (kdeaccel)
// ending Bound, Declined or Unavailable. Then Activated and Deactivated
// make one down and one up per hold (heartbeat), ShortcutsChanged is
// followed, and a portal, backend or session that goes away ends the hold
// and is bound again when it is back.
#pragma once

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "faces/keyseam.h"
#include "native/keys/dbuscalls.h"
#include "native/keys/heartbeat.h"
#include "native/keys/keyrepeat.h"
#include "native/keys/portalwire.h"

namespace mv::native {

// How long the portal may take; past that the key is "unavailable" until
// the key changes or the portal comes back.
struct PortalDeadlines {
  std::chrono::milliseconds call{5000};      // a method's reply, and CreateSession's answer
  std::chrono::milliseconds bind{120000};    // BindShortcuts' answer: the person may be reading a dialog
  // A hold whose Deactivated never comes (GNOME sends none when Ctrl goes
  // up before Space) ends when the desktop's repeat delay plus this margin
  // passes without a repeated Activated; with repeat off, or on a desktop
  // seen not to repeat Activated, at the ceiling.
  std::chrono::milliseconds repeatMargin{250};
  std::chrono::milliseconds holdCeiling{60000};
};

enum class PortalState { Idle, Waiting, Bound, Declined, Unavailable };

struct WantedKey {
  uint32_t code = kNoKey;
  uint64_t flags = 0;
  std::string trigger;  // the desktop's shortcut text (CTRL+space)
};

// What the callers' threads and the portal's thread share.
class PortalShared {
 public:
  // The last answer was for the old key: a key is waited for anew.
  void want(WantedKey key);
  WantedKey wanted() const;
  void set(PortalState state);
  // The state, after waiting up to settle for an answer under way.
  PortalState get(std::chrono::milliseconds settle);

  std::atomic<GoKeyFn> goKey{nullptr};

 private:
  mutable std::mutex mu_;  // guards what follows
  std::condition_variable changed_;
  PortalState state_ = PortalState::Idle;
  WantedKey wanted_;
};

class PortalSession {
 public:
  // bus null: there is no bus, and the key is unavailable.
  PortalSession(GDBusConnection* bus, GMainContext* context, GCancellable* cancel, PortalDeadlines deadlines,
                std::function<KeyRepeat()> repeat, PortalShared& shared);
  PortalSession(const PortalSession&) = delete;
  PortalSession& operator=(const PortalSession&) = delete;

  // Everything from here on runs on the portal's thread.
  void start();       // follows the portal's signals and its name
  void keyChanged();  // binds the key wanted now
  void stop();        // before the context's last turns

 private:
  // An error ends the bind, or reaches the step as a null reply.
  enum class OnError { Fail, Answer };
  using ResponseFn = std::function<void(guint32 response, GVariant* results)>;

  void rebind();
  void registerHost();
  void askVersion();
  void createSession();
  void sessionMade(guint32 response, GVariant* results);
  void listShortcuts();
  void bindShortcuts();
  void bound(guint32 response, GVariant* results);
  void checkKey(bool afterListing);
  void keyActive(bool active, bool afterListing);

  void call(const MethodCall& call, OnError onError, std::function<void(GVariant*)> then);
  void awaitResponse(const std::string& path, ResponseFn then);
  void responseArrived(GVariant* params);
  void requestAsked(GVariant* reply);
  void dropResponse();
  std::string nextToken();
  void startDeadline(std::chrono::milliseconds limit);
  void fail();
  void closeSession();

  void shortcutSignal(const char* signal, GVariant* params);
  void activated();
  void deactivated();
  void armHold(HoldHeartbeat::TimePoint now);
  void holdSilent();
  void endHold();
  void tell(KeyKind kind);
  void shortcutsChanged(GVariant* params);
  void sessionClosed(const char* path);
  void backendOwnerChanged(GVariant* params);
  void portalAppeared();
  void portalVanished();

  GDBusConnection* const bus_;
  GCancellable* const cancel_;
  const PortalDeadlines deadlines_;
  const std::function<KeyRepeat()> repeat_;
  PortalShared& shared_;

  bool portalKnown_ = false;  // the name watch has answered
  bool portalPresent_ = false;
  uint64_t generation_ = 0;  // a step's answer from an older generation is dropped
  WantedKey key_;            // the key being bound
  std::string session_;
  bool hostRegistered_ = false;  // the portal running now has had our application id
  bool appIdKnown_ = false;      // ... and took it
  HoldHeartbeat hold_;
  ContextTimer holdTimer_;
  SignalWatch response_;
  ResponseFn onResponse_;
  ContextTimer deadline_;
  SignalWatch shortcutSignals_, closed_, backends_;
  guint watchId_ = 0;
  int desktopCloses_ = 0;  // sessions the desktop closed since the key last worked or changed
  std::vector<std::string> backendsGone_;  // backends that left while we held a session
  unsigned tokens_ = 0;
};

}  // namespace mv::native
