// The global key source on a Wayland session: the desktop's global
// shortcuts portal. Applications there cannot see other applications'
// keys; the desktop binds one shortcut for us (asking the person where it
// wants to), keeps its keys from the application in front, and tells us
// when it goes down (Activated) and up (Deactivated).
//
// The portal is spoken to on a thread of its own with its own GLib main
// context and bus connection, so no answer of the portal ever waits on, or
// holds up, the main loop; nothing here touches GTK.
#pragma once

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "native/keys/keyrepeat.h"
#include "native/keys/keytap.h"

namespace mv::native {

inline constexpr char kShortcutId[] = "hold-to-talk";
// What the desktop shows for it in its dialog and settings.
inline constexpr char kShortcutDescription[] = "Hold to talk to Mirravel";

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

class PortalKeys {
 public:
  enum class State { Idle, Waiting, Bound, Declined, Unavailable };

  // busAddress "" is the session's own bus; repeat reads the desktop's key
  // repeat at each press (none: desktopKeyRepeat).
  PortalKeys(std::string busAddress, PortalDeadlines deadlines, std::function<KeyRepeat()> repeat = {});
  ~PortalKeys();
  PortalKeys(const PortalKeys&) = delete;
  PortalKeys& operator=(const PortalKeys&) = delete;

  void setGoKey(MvGoKeyFn callback) { goKey_.store(callback); }

  // Binds the combination anew (code 0xFFFFFFFF: none); returns at once.
  void bind(uint32_t code, uint64_t flags, std::string trigger);

  // The state, after waiting up to settle for an answer under way.
  State state(std::chrono::milliseconds settle);

 private:
  struct Call;

  void run();
  void rebind();  // the portal's thread, as everything below
  void setState(State s);
  void fail();
  void release();
  void startDeadline(std::chrono::milliseconds limit);
  void stopDeadline();
  void closeSession();
  void awaitResponse(const std::string& requestPath, void (PortalKeys::*then)(guint32, GVariant*));
  void dropResponse();
  // mayFail: an error or a timeout reaches then as a null reply.
  void call(const char* iface, const char* path, const char* method, GVariant* params, const char* replyType,
            void (PortalKeys::*then)(GVariant*), bool mayFail = false, const char* dest = nullptr);

  void hostRegistered(GVariant* reply);
  void askVersion();
  void haveVersion(GVariant* reply);
  void requestAsked(GVariant* reply);
  void sessionMade(guint32 response, GVariant* results);
  void listAsked(GVariant* reply);
  void listed(guint32 response, GVariant* results);
  void bindShortcuts();
  void bound(guint32 response, GVariant* results);
  void askKeyActive();
  void askKdeActions();
  void haveKdeActions(GVariant* reply);
  void haveKdeKeys(GVariant* reply);
  void keyActive(bool active);
  std::vector<std::string> kdeComponents() const;
  void onSignal(const char* signal, GVariant* params);
  void pressed(bool repeat);
  void armHold();
  void stopHold();
  void sessionClosed(const char* path);
  void backendOwnerChanged(GVariant* params);
  GVariant* shortcuts() const;
  std::string requestPath(const std::string& token) const;

  static void portalAppeared(GDBusConnection*, const gchar*, const gchar*, gpointer self);
  static void portalVanished(GDBusConnection*, const gchar*, gpointer self);

  const std::string busAddress_;
  const PortalDeadlines deadlines_;
  std::atomic<MvGoKeyFn> goKey_{nullptr};
  GMainContext* context_;
  GMainLoop* loop_;
  GCancellable* cancel_;
  std::thread thread_;

  std::mutex mu_;  // guards what follows
  std::condition_variable changed_;
  State state_ = State::Idle;
  uint32_t wantedCode_ = 0xFFFFFFFF;
  uint64_t wantedFlags_ = 0;
  std::string wantedTrigger_;

  // The portal's thread only.
  GDBusConnection* bus_ = nullptr;
  bool portalKnown_ = false;  // the name watch has answered
  bool portalPresent_ = false;
  uint64_t generation_ = 0;  // a step's answer from an older generation is dropped
  uint32_t code_ = 0xFFFFFFFF;
  uint64_t flags_ = 0;
  std::string trigger_;
  std::string session_;
  bool pressed_ = false;
  bool hostRegistered_ = false;  // the portal running now has had our application id
  bool appIdKnown_ = false;      // ... and took it
  bool listing_ = false;         // the key is checked after listing, not after a bind
  std::vector<std::string> kdeComponents_;  // still to ask KDE's daemon about
  // The hold's heartbeat: repeated Activated while the key is down.
  std::function<KeyRepeat()> repeat_;
  KeyRepeat holdRepeat_;     // read at the press
  GSource* holdTimer_ = nullptr;
  int repeats_ = 0;          // Activated after the press, this hold
  bool cutShort_ = false;    // the last hold was ended by its silence, with no repeat seen
  bool desktopRepeats_ = true;  // false once a hold ended by silence turned out to be held
  guint responseId_ = 0;
  void (PortalKeys::*onResponse_)(guint32, GVariant*) = nullptr;
  GSource* deadline_ = nullptr;
  guint signalId_ = 0, watchId_ = 0, closedId_ = 0, backendsId_ = 0;
  int desktopCloses_ = 0;  // sessions the desktop closed since the key last worked or changed
  std::vector<std::string> backendsGone_;  // backends that left while we held a session
  unsigned tokens_ = 0;
};

// The command that opens the desktop's keyboard shortcut settings, for
// XDG_CURRENT_DESKTOP; empty when the desktop has none we know.
std::vector<std::string> shortcutSettingsCommand(const std::string& currentDesktop);

// The bridge functions on a Wayland session, over one process-wide source
// on the session bus.
bool portalKeysTrusted(bool prompt);
int32_t portalKeysStart();
void portalOpenSettings();
void portalKeysGrab(uint32_t code, uint64_t flags, const char* trigger);
void portalSetGoKey(MvGoKeyFn callback);

}  // namespace mv::native
