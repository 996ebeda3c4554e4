// The panel's side of the status items, for the start-up figures of
// bench/usermanager_bench.sh: owns the StatusNotifierWatcher name on the
// session bus and prints one line, at once, for every item that registers
// for every title an item shows from then on, and once for each item when
// its menu first holds entries:
//   REG|TITLE|MENU WALL_NS PID CPU_TICKS [TITLE]
// WALL_NS is the wall clock (as `date +%s%N`), CPU_TICKS the item process's
// user + system time (/proc/PID/stat, clock ticks) when the line was made.
#include <gio/gio.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "support/watcher_xml.h"

namespace {

using mvtest::kWatcherXml;

// What is known of one registered item. Entries are not removed when a sender leaves, and a second
// registration by the same sender replaces the entry, so its menu can be reported again.
struct Item {
  // Stays 0 if the bus could not name the process; cpuTicks() then finds no stat file and the line
  // shows -1.
  unsigned pid = 0;
  std::string path;
  std::string menu;  // its path, once known
  bool menuShown = false;
};

// Both globals are used without a lock because the D-Bus callbacks run on the one main loop in
// main().
GDBusConnection* bus = nullptr;
std::map<std::string, Item> items;  // by sender

long long wallNs() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  // The long long factor keeps the product in 64 bits: 2 s and 5 ns give 2000000005.
  return t.tv_sec * 1000000000LL + t.tv_nsec;
}

long long cpuTicks(unsigned pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name stands in parentheses and may itself hold spaces or a ')', so the fields are
  // counted from the last one. An unreadable file has none and gives -1.
  auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  long long sum = 0;
  // The text after ") " starts at field 3, and fields 14 and 15 are the two times, so 12 and 3
  // ticks give 15. Earlier fields are skipped unparsed, since the state in field 3 is a letter.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i >= 14) sum += std::stoll(field);  // utime, stime
  }
  return sum;
}

void line(const char* what, const Item& item, const std::string& title) {
  std::printf("%s %lld %u %lld %s\n", what, wallNs(), item.pid, cpuTicks(item.pid), title.c_str());
  // Into a pipe, stdout would otherwise hold lines back in its buffer, and a reader could not
  // follow them as they happen.
  std::fflush(stdout);
}

// Asks without blocking; the line is printed when the reply arrives. The callback gets its own
// heap copy of the sender, as the caller's string may be gone by then, and deletes it whether or
// not the call succeeded.
void askTitle(const std::string& sender) {
  const Item& item = items[sender];
  g_dbus_connection_call(
      bus, sender.c_str(), item.path.c_str(), "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Title"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
      5000, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::string* senderName = static_cast<std::string*>(data);
        // Null on an error or after the 5 s timeout; no TITLE line is printed then.
        GVariant* reply = g_dbus_connection_call_finish(bus, result, nullptr);
        if (reply) {
          GVariant* value = nullptr;
          g_variant_get(reply, "(v)", &value);
          // The reply type only promises some variant, so the type inside is checked before it is
          // read as a string.
          if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
            line("TITLE", items[*senderName], g_variant_get_string(value, nullptr));
          }
          g_variant_unref(value);
          g_variant_unref(reply);
        }
        delete senderName;
      },
      new std::string(sender));
}

// The menu's layout; MENU once it holds an entry.
void askLayout(const std::string& sender) {
  const Item& item = items[sender];
  // A LayoutUpdated signal can come before the Menu property is known. Nothing is lost by
  // returning: askMenu() calls this again once it has the path. After MENU has been printed there
  // is nothing left to ask.
  if (item.menu.empty() || item.menuShown) return;
  const gchar* none[] = {nullptr};
  g_dbus_connection_call(
      bus, sender.c_str(), item.menu.c_str(), "com.canonical.dbusmenu", "GetLayout",
      g_variant_new("(ii^as)", 0, -1, none), G_VARIANT_TYPE("(u(ia{sv}av))"), G_DBUS_CALL_FLAGS_NONE, 5000,
      nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::string* senderName = static_cast<std::string*>(data);
        GVariant* reply = g_dbus_connection_call_finish(bus, result, nullptr);
        if (reply) {
          GVariant* children = nullptr;
          g_variant_get(reply, "(u(ia{sv}@av))", nullptr, nullptr, nullptr, &children);
          // Looked up afresh, as the item may have registered again while the call was under way.
          Item& shown = items[*senderName];
          // Several layout requests can be in flight at once, so the flag is tested again here to
          // print a single line. An empty menu prints nothing and leaves the flag unset, so the
          // next LayoutUpdated asks again.
          if (g_variant_n_children(children) > 0 && !shown.menuShown) {
            shown.menuShown = true;
            line("MENU", shown, "");
          }
          g_variant_unref(children);
          g_variant_unref(reply);
        }
        delete senderName;
      },
      new std::string(sender));
}

// First half of the way to the MENU line: the item's Menu property gives the object path, and
// askLayout() then looks inside.
void askMenu(const std::string& sender) {
  const Item& item = items[sender];
  g_dbus_connection_call(
      bus, sender.c_str(), item.path.c_str(), "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
      5000, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::string* senderName = static_cast<std::string*>(data);
        GVariant* reply = g_dbus_connection_call_finish(bus, result, nullptr);
        if (reply) {
          GVariant* value = nullptr;
          g_variant_get(reply, "(v)", &value);
          if (g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)) {
            // Copied into the item's own string, since the text belongs to value, which is
            // released below.
            items[*senderName].menu = g_variant_get_string(value, nullptr);
            askLayout(*senderName);
          }
          g_variant_unref(value);
          g_variant_unref(reply);
        }
        delete senderName;
      },
      new std::string(sender));
}

// Handles method calls on the watcher. A registration is recorded, reported and followed up with
// the title and menu requests; any other method just gets the empty reply at the end.
void call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method, GVariant* params,
          GDBusMethodInvocation* invocation, gpointer) {
  if (g_str_equal(method, "RegisterStatusNotifierItem")) {
    const gchar* service = nullptr;
    g_variant_get(params, "(&s)", &service);
    Item item;
    // The argument may be an object path or a bus name. A path such as "/a/b" is used as it is,
    // and anything else means the usual path; either way later calls go to the sender's own
    // connection.
    item.path = service[0] == '/' ? service : "/StatusNotifierItem";
    // Done synchronously because the REG line needs the process id for its CPU time. The question
    // goes to the bus daemon, not to the item, which may itself be blocked waiting for this
    // registration's reply.
    GVariant* pid = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixProcessID",
        g_variant_new("(s)", sender), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (pid) {
      g_variant_get(pid, "(u)", &item.pid);
      g_variant_unref(pid);
    }
    // Stored before the two requests below, which read the path from the map.
    items[sender] = item;
    line("REG", item, "");
    askTitle(sender);
    askMenu(sender);
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                   gpointer) {
  if (g_str_equal(name, "IsStatusNotifierHostRegistered")) return g_variant_new_boolean(TRUE);
  if (g_str_equal(name, "ProtocolVersion")) return g_variant_new_int32(0);
  // Any other property reads as an empty string list, even while items are registered.
  return g_variant_new_strv(nullptr, 0);
}

}  // namespace

int main() {
  bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) {
    std::fprintf(stderr, "tray_host: no session bus\n");
    return 1;
  }
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
  static const GDBusInterfaceVTable vtable = {call, property, nullptr, {}};
  // The object is in place before the name is requested below, so an item that sees the name
  // appear can register at once.
  g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", info->interfaces[0], &vtable, nullptr, nullptr,
                                    nullptr);
  g_dbus_connection_signal_subscribe(
      bus, nullptr, "org.kde.StatusNotifierItem", "NewTitle", nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*, GVariant*, gpointer) {
        // Tested first because items[sender] would create an empty entry for a sender that never
        // registered.
        if (items.count(sender)) askTitle(sender);
      },
      nullptr, nullptr);
  // Any sender: the item's menu may live on a name other than the one it registered.
  g_dbus_connection_signal_subscribe(
      bus, nullptr, "com.canonical.dbusmenu", "LayoutUpdated", nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*, GVariant*, gpointer) {
        if (items.count(sender)) askLayout(sender);
      },
      nullptr, nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // The outcome arrives through the callbacks once the loop runs: READY tells the reader that
  // items can now register, while a name that is refused, or lost later, ends the process with
  // code 1.
  g_bus_own_name_on_connection(
      bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer) {
        std::printf("READY\n");
        std::fflush(stdout);
      },
      [](GDBusConnection*, const gchar*, gpointer) {
        std::fprintf(stderr, "tray_host: the watcher's name is taken\n");
        std::exit(1);
      },
      nullptr, nullptr);
  g_main_loop_run(loop);
}
