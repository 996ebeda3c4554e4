// The StatusNotifierItem on the session bus: the object /StatusNotifierItem
// (org.kde.StatusNotifierItem) under the name org.kde.StatusNotifierItem-PID-1,
// with its menu at /MenuBar, registered with org.kde.StatusNotifierWatcher
// whenever a watcher owns that name, at start and after every restart.
// Every call to the watcher is asynchronous with a deadline, so a watcher
// that hangs or answers an error holds nothing up; a host that asks for
// what the item does not offer gets GDBus's error. Main thread only.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>
#include <vector>

#include "native/statusitem/drawings.h"

namespace mv::native {

inline constexpr char kItemPath[] = "/StatusNotifierItem";
inline constexpr char kMenuPath[] = "/MenuBar";
inline constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";
inline constexpr char kWatcherPath[] = "/StatusNotifierWatcher";
// How long the watcher has to answer a registration.
inline constexpr int kRegisterTimeoutMs = 3000;

struct ItemIcon {
  std::string name;
  std::vector<Pixels> pixmaps;
};

struct ItemHooks {
  // x, y: where the host says the click was, in screen coordinates.
  std::function<void(int x, int y)> activate, contextMenu, secondaryActivate;
  // A watcher came or went.
  std::function<void(bool present)> watcher;
};

class StatusNotifier {
 public:
  explicit StatusNotifier(ItemHooks hooks);
  ~StatusNotifier();
  StatusNotifier(const StatusNotifier&) = delete;
  StatusNotifier& operator=(const StatusNotifier&) = delete;

  // Exports the item (the menu is exported by its owner on the same bus)
  // and registers it with each watcher that comes.
  void start(GDBusConnection* bus);

  void setIcon(ItemIcon icon);
  void setAttentionIcon(ItemIcon icon);
  void setThemePath(const std::string& path) { themePath_ = path; }
  void setTitle(const std::string& title);
  void setToolTip(const std::string& title, const std::string& text);
  void setNeedsAttention(bool on);

 private:
  GVariant* property(const gchar* name);
  void emit(const char* signal, GVariant* args = nullptr);
  void registerWith(const std::string& watcher);
  static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                     GVariant* params, GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* onGetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                 GError** error, gpointer self);
  static void onRegistered(GObject* source, GAsyncResult* result, gpointer self);

  ItemHooks hooks_;
  GDBusConnection* bus_ = nullptr;
  GCancellable* cancel_ = nullptr;
  guint objectId_ = 0, nameId_ = 0, watchId_ = 0;
  std::string ownName_;
  bool nameSettled_ = false;  // acquired or refused
  std::string watcher_;       // the watcher's unique name, while there is one

  ItemIcon icon_, attention_;
  std::string themePath_, title_ = "Mirravel", tipTitle_, tipText_;
  bool needsAttention_ = false;
};

}  // namespace mv::native
