// A stand-in for the desktop's global shortcuts portal on a private bus of
// the test's own: it answers CreateSession and BindShortcuts as it is told
// (at once, declined, failed, late, never, malformed, or as GNOME 48 does),
// records what it was asked, and sends Activated, Deactivated and
// ShortcutsChanged on demand.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/processes.h"

namespace mvtest {

// dbus-daemon on a socket in folder; ended with the object.
class PrivateBus {
 public:
  explicit PrivateBus(const std::string& folder);
  const std::string& address() const { return address_; }
  bool ready() const { return ready_; }

 private:
  std::string address_;
  std::optional<Process> daemon_;
  bool ready_ = false;
};

// BoundAs2: code 2 with the shortcut bound in the results (GNOME 48);
// NothingBound: code 0 with an empty list.
enum class PortalAnswer { Ok, Declined, Failed, Never, Late, Malformed, BoundAs2, NothingBound };

// KDE's shortcut daemon beside the portal: absent (other desktops), holding
// our action with an active key, holding it with none (another application
// has the key), or not knowing our action at all.
enum class KdeKey { Absent, Active, Inactive, Unknown };

struct FakePortalSetup {
  bool hasInterface = true;        // false: the portal runs without GlobalShortcuts
  bool hasRegistry = true;         // false: before xdg-desktop-portal 1.19, no host registry
  PortalAnswer session = PortalAnswer::Ok;
  PortalAnswer bind = PortalAnswer::Ok;
  bool handleAsString = true;      // xdg-desktop-portal 1.16 sends the session handle as a string
  std::chrono::milliseconds late{600};
  bool canList = true;             // false: ListShortcuts is an unknown method
  const char* stored = "";         // the trigger a new session lists (KDE keeps a bound key); "": none
  KdeKey kde = KdeKey::Absent;
};

class FakePortal {
 public:
  FakePortal(const std::string& busAddress, FakePortalSetup setup);
  ~FakePortal();

  // Takes or gives up the portal's name; returns once the bus agrees.
  bool own();
  void disown();

  void activated(const std::string& id = "hold-to-talk") { emit("Activated", id); }
  void deactivated(const std::string& id = "hold-to-talk") { emit("Deactivated", id); }
  void shortcutsChanged(const std::string& trigger);
  // Activated for a session that is not the current one.
  void activatedElsewhere();
  // The desktop ends the current session (the Session's Closed).
  void closeSession();

  struct Seen {
    int sessions = 0, binds = 0, closes = 0, lists = 0;
    std::string kdeComponent;                 // the component KDE's daemon was first asked about
    std::string sessionTrigger, bindTrigger;  // preferred_trigger in CreateSession's options, in BindShortcuts
    std::string session;                      // the last session's handle
    std::string registeredApp;                // the host registry's application id
    bool registeredFirst = false;             // Register came before CreateSession
  };
  Seen seen();

 private:
  void run();
  void emit(const char* signal, const std::string& id, const std::string& session = "");
  void answer(const std::string& requestPath, const std::string& sender, PortalAnswer how, GVariant* okResults);
  static void onCall(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* iface,
                     const gchar* method, GVariant* params, GDBusMethodInvocation* invocation, gpointer self);

  FakePortalSetup setup_;
  GDBusConnection* bus_ = nullptr;
  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
  guint ownId_ = 0;
  std::mutex mu_;
  Seen seen_;
  bool owned_ = false;
  int sessionCount_ = 0;
  bool called_ = false;  // a portal method other than Register was called
};

}  // namespace mvtest
