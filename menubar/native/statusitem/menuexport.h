// The status item's flat menu, kept here and served to panels over
// com.canonical.dbusmenu (version 3). A panel reads the layout, asks for
// properties and sends clicks; changes go out as ItemsPropertiesUpdated, a
// new entry as LayoutUpdated, each at most once per main-loop turn. Ids the
// menu does not hold get an InvalidArgs error. Main thread only.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace mv::native {

struct MenuEntry {
  enum class Kind { Plain, Check, Separator };
  int id = 0;  // > 0; 0 is the menu itself
  Kind kind = Kind::Plain;
  std::string label, tooltip;
  bool enabled = true, visible = true, checked = false;
};

class MenuExporter {
 public:
  explicit MenuExporter(std::function<void(int id)> onClick);
  ~MenuExporter();
  MenuExporter(const MenuExporter&) = delete;
  MenuExporter& operator=(const MenuExporter&) = delete;

  // Serves the menu at path on bus; false when the path is taken.
  bool exportOn(GDBusConnection* bus, const char* path);

  void append(MenuEntry entry);
  // change edits the entry with id; nothing when there is none.
  void change(int id, const std::function<void(MenuEntry&)>& edit);
  const std::vector<MenuEntry>& entries() const { return entries_; }
  const MenuEntry* find(int id) const;

  // Asks every panel showing the menu to open it (for an item that cannot
  // place a menu of its own).
  void requestOpen();

  // A panel's click, or one from the item's own menu.
  void click(int id);

 private:
  GVariant* properties(const MenuEntry& entry, const std::set<std::string>& wanted) const;
  GVariant* layout(int parent, int depth, const std::set<std::string>& wanted) const;
  void scheduleSignals();
  static gboolean flush(gpointer self);
  static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                     GVariant* params, GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* onGetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                 GError** error, gpointer self);
  void handle(const gchar* method, GVariant* params, GDBusMethodInvocation* invocation);

  std::function<void(int)> onClick_;
  std::vector<MenuEntry> entries_;
  GDBusConnection* bus_ = nullptr;
  std::string path_;
  guint objectId_ = 0;
  guint flushSource_ = 0;
  unsigned revision_ = 1;
  bool layoutChanged_ = false;
  std::set<int> changed_;
};

}  // namespace mv::native
