// The real status item face under Xvfb on a private session bus: the menu
// that panels read over D-Bus, and a click sent the way a panel sends it.
// A small StatusNotifierWatcher stands in for the panel's host, so the
// indicator registers and the test learns where it lives.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "base/appid.h"
#include "support/main_loop.h"
#include "support/preconditions.h"
#include "support/processes.h"
#include "support/sound_server.h"
#include "support/temp_dir.h"
#include "support/xdg_home.h"
#include "support/watcher_xml.h"

namespace {

using mvtest::pumpFor;
using mvtest::pumpUntil;

using mvtest::EnvChanges;
using mvtest::fileExists;
using mvtest::Process;
using mvtest::readText;
using mvtest::TempDir;
using namespace std::chrono_literals;

// Both folders come from build macros. env() puts kDevBin first in PATH, then kBin, so a tool in
// either one is found before a system tool of the same name.
const std::string kBin = MV_BIN_DIR;
const std::string kDevBin = std::string(MV_SOURCE_DIR) + "/tools/devbin";

using mvtest::kWatcherXml;

// Serves the watcher's name on the test's own connection; calls are
// dispatched while the test pumps the default main context. A watcher may
// answer a registration, refuse it with an error, or never answer.
class WatcherStandIn {
 public:
  enum class Answer { Takes, Refuses, Hangs };

  explicit WatcherStandIn(GDBusConnection* bus, Answer answer = Answer::Takes) : bus_(bus), answer_(answer) {
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    static const GDBusInterfaceVTable vtable = {&WatcherStandIn::call, &WatcherStandIn::property, nullptr, {}};
    objectId_ = g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", info->interfaces[0], &vtable,
                                                  this, nullptr, nullptr);
    // The registration holds its own reference to the interface description, so the parsed node
    // can go at once.
    g_dbus_node_info_unref(info);
    // The request is asynchronous and no callbacks are given, so the constructor returns without
    // knowing whether the name was granted. Tests learn it from the registration that follows.
    // With no flags set, a name already owned by someone else would leave this request queued.
    nameId_ = g_bus_own_name_on_connection(bus_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                                           nullptr, nullptr, nullptr, nullptr);
  }
  ~WatcherStandIn() {
    // Returning an error answers the waiting caller and gives up the invocation, which the Hangs
    // case had kept. Without this the held invocations would leak and their callers would wait for
    // their own timeouts.
    for (GDBusMethodInvocation* held : held_)
      g_dbus_method_invocation_return_error(held, G_IO_ERROR, G_IO_ERROR_FAILED, "the watcher went");
    // The reverse of the constructor: the name goes first, so nobody can still resolve it once the
    // object is gone.
    g_bus_unown_name(nameId_);
    g_dbus_connection_unregister_object(bus_, objectId_);
  }

  std::string sender, service, path;  // of the registered item
  int registrations = 0;
  std::function<void()> onRegister;  // runs as the item registers, before it is answered

 private:
  // Handles the method calls on the watcher object. A registration goes one of three ways by
  // answer_; a method with another name falls through to the empty reply at the end, so a host
  // announcing itself gets a success too.
  static void call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                   GVariant* params, GDBusMethodInvocation* invocation, gpointer self) {
    auto* watcher = static_cast<WatcherStandIn*>(self);
    if (g_str_equal(method, "RegisterStatusNotifierItem")) {
      const gchar* service = nullptr;
      // The "&s" format borrows the string from params, which the invocation keeps alive. It must
      // be copied into the fields before the reply, because replying gives up the invocation.
      g_variant_get(params, "(&s)", &service);
      if (watcher->answer_ == Answer::Hangs) {
        watcher->held_.push_back(invocation);
        return;
      }
      if (watcher->answer_ == Answer::Refuses) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "no room");
        return;
      }
      // Runs before sender is filled in, so a test that waits for a sender finds whatever the hook
      // collected already complete.
      if (watcher->onRegister) watcher->onRegister();
      watcher->sender = sender;
      watcher->service = service;
      // An item may register with a bus name or with an object path.
      // "org.kde.StatusNotifierItem-4242-1" gives the default path "/StatusNotifierItem", while a
      // service such as "/some/item" is itself the path, and the sender then tells which
      // connection holds it.
      watcher->path = service[0] == '/' ? service : "/StatusNotifierItem";
      ++watcher->registrations;
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  // Claims a registered host, so an item that looks for a panel before it shows itself finds one.
  // Any name other than the two handled here is answered with an empty string list, which suits a
  // list of registered items.
  static GVariant* property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                            GError**, gpointer) {
    if (g_str_equal(name, "IsStatusNotifierHostRegistered")) return g_variant_new_boolean(TRUE);
    if (g_str_equal(name, "ProtocolVersion")) return g_variant_new_int32(0);
    return g_variant_new_strv(nullptr, 0);
  }

  GDBusConnection* bus_;
  Answer answer_;
  guint objectId_ = 0, nameId_ = 0;
  // Filled only under Answer::Hangs and emptied by the destructor's replies.
  std::vector<GDBusMethodInvocation*> held_;
};

// One menu item as GetLayout gives it. The dbusmenu protocol lets a server leave out properties
// that have their default value, so the initial values here are those defaults: visible, enabled,
// and -1 for an item with no check state.
struct MenuEntry {
  int id = 0;
  std::string type, label, toggleType;
  bool visible = true, enabled = true;
  int toggleState = -1;
};

// Starts a development hub on a state folder of its own and connects to the session bus, leaving
// the companion and the watcher to each test or to the derived fixture. The helpers then act as a
// panel would: they read properties and the menu over D-Bus and send clicks, while log() and
// refreshes() show what the companion did. root is declared first because the paths after it are
// built from it.
class Indicator : public ::testing::Test {
 protected:
  TempDir root;
  std::string home = root.file("home");
  std::string state = root.file("state");
  std::string support = mvtest::dataIn(home);
  std::string logPath = mvtest::logsIn(home) + "/menubar.log";
  std::optional<Process> hub;
  GDBusConnection* bus = nullptr;

  void SetUp() override {
    if (!std::getenv("DISPLAY") || !std::getenv("DBUS_SESSION_BUS_ADDRESS"))
      SKIP_OR_FAIL_UNDER_CI("needs a display and a session bus (scripts/test.sh gives both)");
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus, nullptr);
    hub.emplace(kBin + "/mirravel-devhub", std::vector<std::string>{"serve", "--state", state}, env());
    ASSERT_TRUE(hub->waitForLine("devhub ready", 10s));
  }
  void TearDown() override {
    if (bus) g_object_unref(bus);
  }

  // The changes each started process gets. XDG_RUNTIME_DIR points into root, which is why the icon
  // folder is looked for under root rather than in the user's real runtime folder. It returns a
  // fresh copy, so a test can alter entries for one process without affecting the others.
  EnvChanges env() const {
    return mvtest::withXdg({{"HOME", home},
                            {"MIRRAVEL_STATE", state},
                            {"MIRRAVEL_DEVHUB", kBin + "/mirravel-devhub"},
                            {"XDG_RUNTIME_DIR", root.path()},
                            {"PATH", kDevBin + ":" + kBin + ":/usr/bin:/bin"}});
  }

  std::string log() const { return readText(logPath); }
  // The hub's state asked of the systemctl stand-in, once per refresh and start-up.
  size_t refreshes() const {
    // Counts how often "is-active" occurs in the recorded calls. The search resumes one character
    // after each hit, so a file with two such calls gives 2. The count grows over the whole test;
    // callers note it first and wait for it to rise by two.
    std::string calls = readText(state + "/systemctl.calls");
    size_t n = 0;
    for (size_t at = calls.find("is-active"); at != std::string::npos; at = calls.find("is-active", at + 1)) ++n;
    return n;
  }

  GVariant* call(const std::string& dest, const std::string& path, const char* iface, const char* method,
                 GVariant* params) {
    return g_dbus_connection_call_sync(bus, dest.c_str(), path.c_str(), iface, method, params, nullptr,
                                       G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  }

  // For string properties only. The text is copied before the variants are released. An empty
  // result means either an empty property or a failed call, which lets a polling test ask before
  // the item is up.
  std::string itemProperty(const std::string& dest, const std::string& path, const char* name) {
    GVariant* reply = call(dest, path, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
    if (!reply) return {};
    GVariant* inner = nullptr;
    g_variant_get(reply, "(v)", &inner);
    std::string value = g_variant_get_string(inner, nullptr);
    g_variant_unref(inner);
    g_variant_unref(reply);
    return value;
  }

  // A property's value as the item gives it; null when it answers an error.
  GVariant* itemValue(const std::string& dest, const char* name) {
    GVariant* reply = call(dest, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
    if (!reply) return nullptr;
    GVariant* inner = nullptr;
    // The inner value carries a reference of its own, so it outlives the reply; the caller must
    // unref it.
    g_variant_get(reply, "(v)", &inner);
    g_variant_unref(reply);
    return inner;
  }

  // The D-Bus error a call answers with, "" when it succeeds.
  std::string errorOf(const std::string& dest, const std::string& path, const char* iface, const char* method,
                      GVariant* params) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, dest.c_str(), path.c_str(), iface, method, params, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (reply) {
      g_variant_unref(reply);
      return "";
    }
    // The remote name is null when the failure arose on this side, a timeout for instance. The
    // "(local) " prefix keeps such a message from ever matching a D-Bus error name that a test
    // expects.
    gchar* remote = g_dbus_error_get_remote_error(error);
    std::string name = remote ? remote : std::string("(local) ") + error->message;
    g_free(remote);
    g_error_free(error);
    return name;
  }

  // The companion's own name for its item.
  static std::string itemName(const Process& app) {
    // Built from the process id alone, so a test can address an item whose registration was
    // refused or never answered. A companion with process id 4242 is found as
    // "org.kde.StatusNotifierItem-4242-1".
    return "org.kde.StatusNotifierItem-" + std::to_string(app.pid()) + "-1";
  }

  // Reads the menu's first level in order. The arguments ask for the children of the root, id 0,
  // to unlimited depth (-1), and the empty name list asks for all properties. A failed call gives
  // an empty list, so the function can be polled while the companion is still starting.
  std::vector<MenuEntry> layout(const std::string& dest, const std::string& menuPath) {
    std::vector<MenuEntry> entries;
    const gchar* none[] = {nullptr};
    GVariant* reply = call(dest, menuPath, "com.canonical.dbusmenu", "GetLayout",
                           g_variant_new("(ii^as)", 0, -1, none));
    if (!reply) return entries;
    // The reply is a revision number followed by the root item, hence child 1. An item is its id,
    // its properties and its children, hence child 2. Each child sits inside a variant and has to
    // be unboxed before its fields can be read.
    GVariant* top = g_variant_get_child_value(reply, 1);
    GVariant* children = g_variant_get_child_value(top, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      MenuEntry e;
      GVariant* props = nullptr;
      g_variant_get(child, "(i@a{sv}@av)", &e.id, &props, nullptr);
      GVariantIter iter;
      g_variant_iter_init(&iter, props);
      const gchar* key = nullptr;
      GVariant* value = nullptr;
      // The key is borrowed from props, but each value comes with a reference that must be
      // released in every pass. Properties not named below are ignored.
      while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
        std::string k = key;
        if (k == "label") e.label = g_variant_get_string(value, nullptr);
        if (k == "type") e.type = g_variant_get_string(value, nullptr);
        if (k == "toggle-type") e.toggleType = g_variant_get_string(value, nullptr);
        if (k == "visible") e.visible = g_variant_get_boolean(value);
        if (k == "enabled") e.enabled = g_variant_get_boolean(value);
        if (k == "toggle-state") e.toggleState = g_variant_get_int32(value);
        g_variant_unref(value);
      }
      g_variant_unref(props);
      g_variant_unref(child);
      g_variant_unref(boxed);
      entries.push_back(e);
    }
    g_variant_unref(children);
    g_variant_unref(top);
    g_variant_unref(reply);
    return entries;
  }

  // Asks without recording a failure, so it can be polled until a label appears; find() is for an
  // item that should be there already.
  static bool has(const std::vector<MenuEntry>& entries, const std::string& label) {
    for (const MenuEntry& e : entries) {
      if (e.label == label) return true;
    }
    return false;
  }
  // A missing label fails the test without stopping it: the caller gets a default entry with id 0
  // and toggleState -1 and goes on. With equal labels the first one wins.
  static MenuEntry find(const std::vector<MenuEntry>& entries, const std::string& label) {
    for (const MenuEntry& e : entries) {
      if (e.label == label) return e;
    }
    ADD_FAILURE() << "no menu item " << label;
    return {};
  }

  // A click that ends the application may lose its reply with the process.
  void click(const std::string& dest, const std::string& menuPath, int id, bool replyExpected = true) {
    // Sends the dbusmenu "clicked" event with an unused data value and a zero timestamp. A reply
    // says that the menu took the event, not that the action is finished, so tests wait for the
    // effect separately.
    GVariant* reply = call(dest, menuPath, "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    if (replyExpected) {
      EXPECT_NE(reply, nullptr);
    }
    if (reply) g_variant_unref(reply);
  }
};

// Every file under folder, by path.
std::set<std::string> filesUnder(const std::string& folder) {
  // The error_code forms keep a missing folder from throwing: the iterator then starts at its end
  // and the set is empty, which a test sees as drawings that were not there.
  std::set<std::string> files;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_regular_file()) files.insert(it->path().string());
  }
  return files;
}

// The companion with its item registered on the stand-in watcher, and its
// menu as a panel reads it after the first refresh.
class RegisteredIndicator : public Indicator {
 protected:
  // Order matters here: the watcher and its hook must exist before the companion starts, or its
  // first registration could pass without the icon files being noted. Then come the registration,
  // the menu's path and the first status refresh, each waited for before the next is used.
  void SetUp() override {
    Indicator::SetUp();
    // A fatal failure or a skip in the base SetUp returns only from that function. Without this
    // check the watcher would be built on a null bus.
    if (IsSkipped() || HasFatalFailure()) return;
    watcher.emplace(bus);
    // A panel may read the icon folder the moment the item registers: every
    // drawing must be there by then.
    watcher->onRegister = [&] { filesAtRegistration = filesUnder(root.path() + "/mirravel-desktop"); };
    app.emplace(kBin + "/mirravel-desktop", std::vector<std::string>{"--background"}, env());
    ASSERT_TRUE(pumpUntil([&] { return !watcher->sender.empty(); }, 20s)) << "the indicator never registered";
    // The sender is the unique name of the companion's connection. It is kept as a copy, so it
    // stays usable when a test destroys the watcher.
    dest = watcher->sender;
    {
      GVariant* reply = call(dest, watcher->path, "org.freedesktop.DBus.Properties", "Get",
                             g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"));
      ASSERT_NE(reply, nullptr);
      GVariant* inner = nullptr;
      g_variant_get(reply, "(v)", &inner);
      // The property is an object path, which g_variant_get_string reads just as it reads a
      // string.
      menuPath = g_variant_get_string(inner, nullptr);
      g_variant_unref(inner);
      g_variant_unref(reply);
    }
    // After the first refresh the status line, tooltip and icon follow the hub.
    ASSERT_TRUE(pumpUntil(
        [&] {
          // Read anew in each pass, so menu ends up holding the very layout that satisfied the
          // condition.
          menu = layout(dest, menuPath);
          return has(menu, "Connected as “Dev User”");
        },
        20s));
  }
  // The companion and the watcher go before the bus does.
  void TearDown() override {
    app.reset();
    watcher.reset();
    Indicator::TearDown();
  }

  std::optional<WatcherStandIn> watcher;
  std::set<std::string> filesAtRegistration;
  std::optional<Process> app;
  std::string dest;
  std::string menuPath;
  // A snapshot from SetUp. Item ids are taken from it; to see a changed check mark a test has to
  // call layout() again.
  std::vector<MenuEntry> menu;
};

// Compares the whole list in order, so an added, missing or moved item fails. Hidden items are
// listed too, since the loop looks at type and label and not at visible: the help line is among
// the labels although the test then expects it to be invisible.
TEST_F(RegisteredIndicator, ExportsTheMenuAsTheHubHasIt) {
  std::vector<std::string> labels;
  int separators = 0;
  for (const MenuEntry& e : menu) {
    if (e.type == "separator") {
      ++separators;
    } else {
      labels.push_back(e.label);
    }
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"Connected as “Dev User”", "Approve new browser…",
                                              "Confirm on this computer…", "Connector request…", "Open Mirravel",
                                              "Open in your browser", "Restart the hub", "Show logs",
                                              "Mirravel hub isn't running — help…", "Start when I log in",
                                              "Close Mirravel Desktop"}));
  EXPECT_EQ(separators, 3);
  EXPECT_FALSE(find(menu, "Connected as “Dev User”").enabled);
  EXPECT_FALSE(find(menu, "Mirravel hub isn't running — help…").visible);
  EXPECT_TRUE(find(menu, "Open in your browser").visible);
  MenuEntry login = find(menu, "Start when I log in");
  EXPECT_EQ(login.toggleType, "checkmark");
  // A new home has no menubar-login-off marker, so the item starts checked. The click test goes
  // from here to 0.
  EXPECT_EQ(login.toggleState, 1);
  EXPECT_EQ(itemProperty(dest, watcher->path, "Title"), "Mirravel — Connected as “Dev User”");
  // Trays match the item with the desktop entry by its id.
  EXPECT_EQ(itemProperty(dest, watcher->path, "Id"), mv::kAppId);
}

// The hook's file list is compared by exact path, built from the folder the item itself names. The
// drawing for the state not shown now is checked too, because a later change of state would need
// it.
TEST_F(RegisteredIndicator, EveryIconDrawingIsThereWhenTheItemRegisters) {
  std::string icon = itemProperty(dest, watcher->path, "IconName");
  EXPECT_EQ(icon, "mirravel-connected");
  std::string iconFolder = itemProperty(dest, watcher->path, "IconThemePath");
  EXPECT_TRUE(fileExists(iconFolder + "/" + icon + ".png"));
  for (const char* name : {"mirravel-connected", "mirravel-not-connected"}) {
    EXPECT_TRUE(filesAtRegistration.count(iconFolder + "/" + name + ".png")) << name << " came after registration";
  }
}

// The log's line count below holds the click on the login item too.
TEST_F(RegisteredIndicator, APanelsClicksReachTheClickLoopAndCloseQuits) {
  MenuEntry login = find(menu, "Start when I log in");
  // A panel's click reaches the click loop: the marker is written and the
  // check mark follows, once.
  click(dest, menuPath, login.id);
  // The marker file and the check mark are waited for separately, as the action runs after the
  // click has been answered.
  ASSERT_TRUE(pumpUntil([&] { return fileExists(support + "/menubar-login-off"); }, 10s));
  EXPECT_TRUE(pumpUntil([&] { return find(layout(dest, menuPath), "Start when I log in").toggleState == 0; }, 10s));
  EXPECT_NE(log().find("] start when I log in: false\n"), std::string::npos);

  // A click on the disabled status line does nothing.
  click(dest, menuPath, find(menu, "Connected as “Dev User”").id);

  // Close ends the process through the quit path, not the exit callback.
  click(dest, menuPath, find(menu, "Close Mirravel Desktop").id, false);
  EXPECT_EQ(app->wait(10s), 0);
  std::string lines = log();
  EXPECT_NE(lines.find("] quit from the menu (the hub keeps running)\n"), std::string::npos);
  // That line is what an end by SIGTERM leaves in the log, so its absence shows that the menu's
  // own quit path ran.
  EXPECT_EQ(lines.find("menu bar app stopped"), std::string::npos);
  EXPECT_NE(lines.find("] window: hooks GtkRunLoop\n"), std::string::npos);
  // Three of the four lines are looked for by text above. The exact total catches what those
  // searches cannot: a login click handled twice, or a line caused by the click on the disabled
  // item.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 4) << lines;
  Process(kBin + "/mirravel-devhub", {"ctl", "--state", state, "stop"}, env()).wait(10s);
}

TEST_F(RegisteredIndicator, ServesEveryPropertyAPanelReads) {
  // Registered under its own well-known name, which the registering connection owns.
  EXPECT_EQ(watcher->service, itemName(*app));
  // Asks the bus itself who owns the well-known name. The answer must be the connection that
  // registered, so a panel reaches the same item by either name. The borrowed owner string is
  // compared before its reply is released.
  GVariant* owner = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
                         g_variant_new("(s)", watcher->service.c_str()));
  ASSERT_NE(owner, nullptr);
  const gchar* ownerName = nullptr;
  g_variant_get(owner, "(&s)", &ownerName);
  EXPECT_STREQ(ownerName, dest.c_str());
  g_variant_unref(owner);

  struct Text {
    const char* property;
    std::string value;
  };
  // These are the values at rest. The attention icon is already named while Status is still
  // Active, so a panel has it when the status changes.
  const Text texts[] = {{"Category", "ApplicationStatus"},
                        {"Status", "Active"},
                        {"AttentionIconName", "mirravel-connected-listening"},
                        {"OverlayIconName", ""}};
  for (const Text& t : texts) {
    SCOPED_TRACE(t.property);
    EXPECT_EQ(itemProperty(dest, watcher->path, t.property), t.value);
  }
  GVariant* isMenu = itemValue(dest, "ItemIsMenu");
  ASSERT_NE(isMenu, nullptr);
  EXPECT_TRUE(g_variant_get_boolean(isMenu));
  g_variant_unref(isMenu);
  GVariant* window = itemValue(dest, "WindowId");
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(g_variant_get_int32(window), 0);
  g_variant_unref(window);

  // The tooltip carries the status line.
  GVariant* tip = itemValue(dest, "ToolTip");
  ASSERT_NE(tip, nullptr);
  const gchar *tipTitle = nullptr, *tipText = nullptr;
  // The icon name and pixmap list are skipped. Both strings point into tip, so they are compared
  // before it is released.
  g_variant_get(tip, "(&s@a(iiay)&s&s)", nullptr, nullptr, &tipTitle, &tipText);
  EXPECT_STREQ(tipTitle, "Mirravel — Connected as “Dev User”");
  EXPECT_STREQ(tipText, "");
  g_variant_unref(tip);

  // Pixmaps at every size a panel draws, whole, with something drawn.
  for (const char* property : {"IconPixmap", "AttentionIconPixmap"}) {
    SCOPED_TRACE(property);
    GVariant* pixmaps = itemValue(dest, property);
    ASSERT_NE(pixmaps, nullptr);
    std::vector<int> sizes;
    for (gsize i = 0; i < g_variant_n_children(pixmaps); ++i) {
      gint32 w = 0, h = 0;
      GVariant* bytes = nullptr;
      g_variant_get_child(pixmaps, i, "(ii@ay)", &w, &h, &bytes);
      gsize n = 0;
      auto* argb = static_cast<const guint8*>(g_variant_get_fixed_array(bytes, &n, 1));
      // Four bytes a pixel, with no padding: a 16 by 16 drawing must hold exactly 1024 bytes.
      EXPECT_EQ(n, static_cast<gsize>(w) * h * 4) << w;
      int opaque = 0;
      for (gsize at = 0; at < n; at += 4) opaque += argb[at] == 255;  // alpha comes first
      // More than one pixel in twenty must be fully opaque, so a blank drawing of the right size
      // fails. At 16 by 16 the limit is 256 / 20 = 12 in whole numbers, so at least 13 are needed;
      // at 48 by 48 it is 115.
      EXPECT_GT(opaque, w * h / 20) << w;
      EXPECT_EQ(w, h);
      sizes.push_back(w);
      g_variant_unref(bytes);
    }
    EXPECT_EQ(sizes, (std::vector<int>{16, 22, 24, 32, 48}));
    g_variant_unref(pixmaps);
  }
  // The property has to exist and be an empty list: an item without an overlay still answers the
  // question.
  GVariant* overlay = itemValue(dest, "OverlayIconPixmap");
  ASSERT_NE(overlay, nullptr);
  EXPECT_EQ(g_variant_n_children(overlay), 0u);
  g_variant_unref(overlay);
}

// What an item does not offer is an error, and the item serves on after it.
TEST_F(RegisteredIndicator, WhatItDoesNotOfferIsADbusErrorNotACrash) {
  int login = find(menu, "Start when I log in").id;
  const gchar* none[] = {nullptr};
  struct Case {
    const char* what;
    std::string path;
    const char* iface;
    const char* method;
    // Floating until sent; the one call that uses it takes it over. A case can therefore be sent
    // only once.
    GVariant* params;
    const char* error;
  };
  const char* item = "org.kde.StatusNotifierItem";
  const char* props = "org.freedesktop.DBus.Properties";
  const char* dbusmenu = "com.canonical.dbusmenu";
  // Each case expects an exact error name, so a timeout or a lost connection cannot pass for a
  // refusal. The id 9999 stands for an item the menu does not hold. The reads after the loop show
  // that the process and its item are still there.
  const Case cases[] = {
      {"an unknown method", "/StatusNotifierItem", item, "XAyatanaSecondaryActivate", g_variant_new("(u)", 0u),
       "org.freedesktop.DBus.Error.UnknownMethod"},
      {"an unknown property", "/StatusNotifierItem", props, "Get", g_variant_new("(ss)", item, "XAyatanaLabel"),
       "org.freedesktop.DBus.Error.InvalidArgs"},
      {"setting a property", "/StatusNotifierItem", props, "Set",
       g_variant_new("(ssv)", item, "Title", g_variant_new_string("x")), "org.freedesktop.DBus.Error.InvalidArgs"},
      {"Activate with the wrong arguments", "/StatusNotifierItem", item, "Activate", g_variant_new("(s)", "x"),
       "org.freedesktop.DBus.Error.InvalidArgs"},
      {"an unknown interface", "/StatusNotifierItem", "org.example.Nothing", "Do", nullptr,
       "org.freedesktop.DBus.Error.UnknownMethod"},
      {"an unknown menu property", menuPath, props, "Get", g_variant_new("(ss)", dbusmenu, "Icon"),
       "org.freedesktop.DBus.Error.InvalidArgs"},
      {"the layout below no item", menuPath, dbusmenu, "GetLayout", g_variant_new("(ii^as)", 9999, -1, none),
       "org.freedesktop.DBus.Error.InvalidArgs"},
      {"a property of no item", menuPath, dbusmenu, "GetProperty", g_variant_new("(is)", 9999, "label"),
       "org.freedesktop.DBus.Error.InvalidArgs"},
      {"an item's unknown property", menuPath, dbusmenu, "GetProperty", g_variant_new("(is)", login, "icon-name"),
       "org.freedesktop.DBus.Error.InvalidArgs"},
      {"a click on no item", menuPath, dbusmenu, "Event",
       g_variant_new("(isvu)", 9999, "clicked", g_variant_new_int32(0), 0u), "org.freedesktop.DBus.Error.InvalidArgs"},
      {"AboutToShow of no item", menuPath, dbusmenu, "AboutToShow", g_variant_new("(i)", 9999),
       "org.freedesktop.DBus.Error.InvalidArgs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(errorOf(dest, c.path, c.iface, c.method, c.params), c.error);
  }
  EXPECT_EQ(itemProperty(dest, watcher->path, "Title"), "Mirravel — Connected as “Dev User”");
  EXPECT_TRUE(app->running());
}

// The menu's other questions, as hosts ask them, and a change told by signal.
TEST_F(RegisteredIndicator, TheMenuAnswersEachDbusmenuQuestion) {
  int login = find(menu, "Start when I log in").id;
  GVariant* version = call(dest, menuPath, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "com.canonical.dbusmenu", "Version"));
  ASSERT_NE(version, nullptr);
  GVariant* v = nullptr;
  g_variant_get(version, "(v)", &v);
  EXPECT_EQ(g_variant_get_uint32(v), 3u);
  g_variant_unref(v);
  g_variant_unref(version);

  // One item's layout, with the properties asked for only.
  const gchar* onlyLabel[] = {"label", nullptr};
  // Depth 0 asks for the item without its children, and the name list limits its properties.
  // Exactly one property may come back, which shows that the filter is obeyed.
  GVariant* one = call(dest, menuPath, "com.canonical.dbusmenu", "GetLayout",
                       g_variant_new("(ii^as)", login, 0, onlyLabel));
  ASSERT_NE(one, nullptr);
  gint32 id = 0;
  GVariant* props = nullptr;
  g_variant_get(one, "(u(i@a{sv}av))", nullptr, &id, &props, nullptr);
  EXPECT_EQ(id, login);
  EXPECT_EQ(g_variant_n_children(props), 1u);
  const gchar* label = nullptr;
  // The label points into props, so it is compared before props is released.
  EXPECT_TRUE(g_variant_lookup(props, "label", "&s", &label));
  EXPECT_STREQ(label, "Start when I log in");
  g_variant_unref(props);
  g_variant_unref(one);

  // The ids go as a packed array: one element of four bytes, taken straight from login. The reply
  // holds one entry for each id found, hence a count of 1.
  GVariant* group = call(dest, menuPath, "com.canonical.dbusmenu", "GetGroupProperties",
                         g_variant_new("(@ai^as)", g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, &login, 1, 4),
                                       onlyLabel));
  ASSERT_NE(group, nullptr);
  GVariant* entries = g_variant_get_child_value(group, 0);
  EXPECT_EQ(g_variant_n_children(entries), 1u);
  g_variant_unref(entries);
  g_variant_unref(group);

  GVariant* toggle = call(dest, menuPath, "com.canonical.dbusmenu", "GetProperty",
                          g_variant_new("(is)", login, "toggle-state"));
  ASSERT_NE(toggle, nullptr);
  // v was released after the version check and is used again here; g_variant_get overwrites the
  // pointer without freeing what it held.
  g_variant_get(toggle, "(v)", &v);
  EXPECT_EQ(g_variant_get_int32(v), 1);
  g_variant_unref(v);
  g_variant_unref(toggle);

  GVariant* show = call(dest, menuPath, "com.canonical.dbusmenu", "AboutToShow", g_variant_new("(i)", 0));
  ASSERT_NE(show, nullptr);
  g_variant_unref(show);

  // A click in a group, beside an id the menu does not hold: the click
  // counts, the stranger is named, and the new check state is signalled.
  std::vector<std::pair<int, int>> updates;  // id, toggle-state
  // Subscribed before the click, so the signal cannot slip by. It is delivered while the test
  // pumps, and the callback writes to the local vector, so the subscription is ended before the
  // function returns.
  guint subscription = g_dbus_connection_signal_subscribe(
      bus, dest.c_str(), "com.canonical.dbusmenu", "ItemsPropertiesUpdated", menuPath.c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params, gpointer data) {
        GVariantIter* changed = nullptr;
        // The second array, of removed properties, is skipped. The iterator is allocated for the
        // caller and has to be freed.
        g_variant_get(params, "(a(ia{sv})a(ias))", &changed, nullptr);
        gint32 item = 0;
        GVariant* values = nullptr;
        while (g_variant_iter_next(changed, "(i@a{sv})", &item, &values)) {
          // Stays -1 when an update does not mention the check state, so a change to some other
          // property is not taken for the one awaited.
          gint32 checkState = -1;
          g_variant_lookup(values, "toggle-state", "i", &checkState);
          static_cast<std::vector<std::pair<int, int>>*>(data)->push_back({item, checkState});
          g_variant_unref(values);
        }
        g_variant_iter_free(changed);
      },
      &updates, nullptr);
  GVariantBuilder events;
  g_variant_builder_init(&events, G_VARIANT_TYPE("a(isvu)"));
  g_variant_builder_add(&events, "(isvu)", login, "clicked", g_variant_new_int32(0), 0u);
  g_variant_builder_add(&events, "(isvu)", 9999, "clicked", g_variant_new_int32(0), 0u);
  // Building the tuple ends the builder and consumes what it holds, so events needs no clearing.
  // The call must succeed although one id is unknown, since the other click was valid.
  GVariant* answer = call(dest, menuPath, "com.canonical.dbusmenu", "EventGroup", g_variant_new("(a(isvu))", &events));
  ASSERT_NE(answer, nullptr);
  GVariant* errors = g_variant_get_child_value(answer, 0);
  ASSERT_EQ(g_variant_n_children(errors), 1u);
  gint32 stranger = 0;
  g_variant_get_child(errors, 0, "i", &stranger);
  EXPECT_EQ(stranger, 9999);
  g_variant_unref(errors);
  g_variant_unref(answer);
  EXPECT_TRUE(pumpUntil([&] { return fileExists(support + "/menubar-login-off"); }, 10s));
  // Looks for the pair of the login item and state 0 anywhere in the list, so updates about other
  // items do not disturb it.
  EXPECT_TRUE(pumpUntil([&] { return std::count(updates.begin(), updates.end(), std::pair{login, 0}) > 0; }, 10s));
  g_dbus_connection_signal_unsubscribe(bus, subscription);
}

// The item's windows mapped on the X server, by their process id.
int visibleWindowsOf(pid_t pid) {
  // xdotool prints one window id to a line, so counting newlines counts windows; its error text is
  // dropped to keep the test's output readable. No match gives 0, and -1 means that the command
  // could not be started.
  std::string command = "xdotool search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null";
  FILE* out = ::popen(command.c_str(), "r");
  if (!out) return -1;
  int lines = 0;
  for (int c; (c = std::fgetc(out)) != EOF;) lines += c == '\n';
  ::pclose(out);
  return lines;
}

// Panels that leave the menu to the item call one of these on a click; on
// X11 the item opens its menu where the panel says.
TEST_F(RegisteredIndicator, EveryClickOnTheIconOpensTheMenu) {
  if (!fileExists("/usr/bin/xdotool")) SKIP_OR_FAIL_UNDER_CI("needs xdotool");
  // The companion may already have a window showing, so the menu is recognised by a rise above
  // this count and its closing by a return to it.
  const int before = visibleWindowsOf(app->pid());
  for (const char* method : {"Activate", "ContextMenu", "SecondaryActivate"}) {
    SCOPED_TRACE(method);
    // The arguments are the screen position of the click, x 200 and y 10. An empty error name
    // means that the call succeeded.
    EXPECT_EQ(errorOf(dest, watcher->path, "org.kde.StatusNotifierItem", method, g_variant_new("(ii)", 200, 10)), "");
    EXPECT_TRUE(mvtest::eventually([&] { return visibleWindowsOf(app->pid()) > before; }, 5s)) << "no menu";
    // Closes the menu, so the next method starts from the same window count and a menu left open
    // cannot count as its result.
    std::system("xdotool key Escape");
    EXPECT_TRUE(mvtest::eventually([&] { return visibleWindowsOf(app->pid()) == before; }, 5s)) << "menu stays";
  }
}

// A watcher that goes and comes back (a panel restarting) gets the item
// again, with the status line it shows now.
TEST_F(RegisteredIndicator, AWatcherThatComesBackGetsTheItemAgain) {
  // Two rounds, so that the companion must go on watching after its first new registration. The
  // pause between the old watcher and the new one lets the name's disappearance take effect before
  // it returns.
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    watcher.reset();
    pumpFor(200ms);
    watcher.emplace(bus);
    ASSERT_TRUE(pumpUntil([&] { return watcher->registrations == 1; }, 5s)) << "not registered again";
    EXPECT_EQ(watcher->service, itemName(*app));
    EXPECT_EQ(itemProperty(watcher->sender, watcher->path, "Title"), "Mirravel — Connected as “Dev User”");
  }
}

// A watcher that refuses the item or never answers holds nothing up: the
// status line comes, and a watcher that comes after it gets the item.
TEST_F(Indicator, AWatcherThatRefusesOrHangsHoldsNothingUp) {
  for (auto answer : {WatcherStandIn::Answer::Refuses, WatcherStandIn::Answer::Hangs}) {
    SCOPED_TRACE(answer == WatcherStandIn::Answer::Refuses ? "refuses" : "hangs");
    // Held in an optional so that it can be destroyed while the companion runs. That releases the
    // watcher's name and, for the hanging one, answers the held registration with an error.
    std::optional<WatcherStandIn> bad(std::in_place, bus, answer);
    Process app(kBin + "/mirravel-desktop", {"--background"}, env());
    // Neither kind of watcher records a sender, so the item is reached by the name made from its
    // process id, and the menu by its fixed path.
    std::string name = itemName(app);
    EXPECT_TRUE(pumpUntil(
        [&] {
          std::vector<MenuEntry> entries = layout(name, "/MenuBar");
          return has(entries, "Connected as “Dev User”");
        },
        20s))
        << "the status line did not come";
    EXPECT_TRUE(pumpUntil([&] { return itemProperty(name, "/StatusNotifierItem", "Title").find("Connected") != std::string::npos; }, 5s));
    bad.reset();
    WatcherStandIn good(bus);
    // Exactly one registration with the new watcher: the refusal or the error from the old one
    // must neither end the attempts nor cause a double.
    EXPECT_TRUE(pumpUntil([&] { return good.registrations == 1; }, 10s)) << "not registered with the next watcher";
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait(10s), 0);
  }
  Process(kBin + "/mirravel-devhub", {"ctl", "--state", state, "stop"}, env()).wait(10s);
}

// The console records with its window hidden (a hold of the voice key on
// the X server, a sound server's virtual microphone): while the microphone
// is live the item needs attention and its tooltip says so, and after the
// recording it shows the hub's state again.
TEST_F(Indicator, WhileTheConsoleRecordsTheItemSaysSo) {
  mvtest::SoundServer sound;
  if (!sound.start(root.file("sound"))) SKIP_OR_FAIL_UNDER_CI("no sound server: " + sound.why());
  if (!fileExists("/usr/bin/xdotool")) SKIP_OR_FAIL_UNDER_CI("needs xdotool");
  sound.speak();
  // The voice key is set in the hub before the companion starts, so the F5 sent later is the key
  // its console listens for.
  ASSERT_EQ(mvtest::devhubCtl(kBin, state, {"voice", "{\"code\":\"F5\"}"}, env()), 0);
  WatcherStandIn watcher(bus);
  EnvChanges changes = env();
  changes["PULSE_SERVER"] = sound.address();
  Process app(kBin + "/mirravel-desktop", {"--login"}, changes);
  ASSERT_TRUE(pumpUntil([&] { return watcher.registrations == 1; }, 20s));
  // The key is pressed only after the log has this line, so a console that is still loading does
  // not miss it.
  ASSERT_TRUE(pumpUntil([&] { return log().find("] window: capture-warm") != std::string::npos; }, 30s)) << log();
  auto tooltip = [&] {
    // Copies both strings before releasing the variant. A failed read gives an empty pair, so the
    // lambda can be polled.
    GVariant* tip = itemValue(watcher.sender, "ToolTip");
    if (!tip) return std::pair<std::string, std::string>{};
    const gchar *title = nullptr, *text = nullptr;
    g_variant_get(tip, "(&s@a(iiay)&s&s)", nullptr, nullptr, &title, &text);
    std::pair<std::string, std::string> out{title, text};
    g_variant_unref(tip);
    return out;
  };
  ASSERT_TRUE(pumpUntil([&] { return tooltip().first == "Mirravel — Connected as “Dev User”"; }, 20s));
  EXPECT_EQ(itemProperty(watcher.sender, watcher.path, "Status"), "Active");

  std::vector<std::string> statuses;
  // Subscribed once the item is at rest, so the list starts with the change that the key causes.
  guint subscription = g_dbus_connection_signal_subscribe(
      bus, watcher.sender.c_str(), "org.kde.StatusNotifierItem", "NewStatus", "/StatusNotifierItem", nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params, gpointer data) {
        const gchar* status = nullptr;
        g_variant_get(params, "(&s)", &status);
        static_cast<std::vector<std::string>*>(data)->push_back(status);
      },
      &statuses, nullptr);
  // Key down and key up are separate commands because the recording lasts as long as the key is
  // held.
  std::system("xdotool keydown F5");
  EXPECT_TRUE(pumpUntil([&] { return itemProperty(watcher.sender, watcher.path, "Status") == "NeedsAttention"; }, 15s))
      << log();
  // While recording, the tooltip's title is "Listening…" and the status line moves to the text; at
  // rest the status line is the title.
  EXPECT_EQ(tooltip(), (std::pair<std::string, std::string>{"Listening…", "Mirravel — Connected as “Dev User”"}));
  // Taken before xdotool starts, so the measured time includes running the command and one second
  // is a bound on the whole way back.
  auto released = std::chrono::steady_clock::now();
  std::system("xdotool keyup F5");
  EXPECT_TRUE(pumpUntil([&] { return itemProperty(watcher.sender, watcher.path, "Status") == "Active"; }, 10s));
  double back = std::chrono::duration<double>(std::chrono::steady_clock::now() - released).count();
  std::printf("the item was back %.2f s after the key's release\n", back);
  // The engine tells of the end seconds late; the page's own word is at once.
  EXPECT_LT(back, 1.0);
  EXPECT_EQ(tooltip().first, "Mirravel — Connected as “Dev User”");
  // Told by signal too, once each way.
  pumpUntil([&] { return statuses.size() >= 2; }, 5s);
  // Compares the whole list: a repeated or swapped signal fails as surely as a missing one.
  EXPECT_EQ(statuses, (std::vector<std::string>{"NeedsAttention", "Active"}));
  g_dbus_connection_signal_unsubscribe(bus, subscription);
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(10s), 0);
  Process(kBin + "/mirravel-devhub", {"ctl", "--state", state, "stop"}, env()).wait(10s);
}

TEST_F(Indicator, KeepsRunningWithoutAHostOrASessionBus) {
  // One round has a session bus on which the test starts no watcher, the other an address whose
  // socket was never created. The log is removed after each round, so the second cannot be
  // satisfied by lines from the first.
  for (bool withBus : {true, false}) {
    SCOPED_TRACE(withBus ? "no host" : "no bus");
    EnvChanges changes = env();
    if (!withBus) changes["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + root.file("no-bus");
    Process app(kBin + "/mirravel-desktop", {"--background"}, changes);
    ASSERT_TRUE(mvtest::eventually([&] { return log().find("menu bar app started") != std::string::npos; }, 10s));
    // Two passes of the status refresh, counted by the systemctl stand-in:
    // the first one sets the icon, title and menu on the status item.
    const size_t before = refreshes();
    // Stops waiting as soon as the process ends, so a crash is reported by the check that follows
    // instead of after the full 20 seconds.
    ASSERT_TRUE(mvtest::eventually([&] { return refreshes() >= before + 2 || !app.running(); }, 20s))
        << "the status menu did not refresh";
    EXPECT_TRUE(app.running());
    EXPECT_EQ(log().find("no native side"), std::string::npos) << log();
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait(10s), 0);
    EXPECT_TRUE(mvtest::eventually([&] { return log().find("] menu bar app stopped\n") != std::string::npos; }, 5s));
    ::unlink(logPath.c_str());
  }
  Process(kBin + "/mirravel-devhub", {"ctl", "--state", state, "stop"}, env()).wait(10s);
}

// GNOME shows status items only through its AppIndicator extension: without
// it the companion serves on and says once, in a notification, how to see
// its item. Waits out the grace the shell has to load its extensions.
TEST_F(Indicator, OnGnomeWithoutAHostTheCompanionSaysOnceHowToSeeTheItem) {
  std::string tools = root.file("tools");
  std::filesystem::create_directories(tools);
  std::string notes = root.file("notes");
  // A notify-send of the test's own that appends its arguments as one line for each call, so the
  // number of lines is the number of notifications. Its folder goes to the front of PATH below,
  // ahead of the system's tool.
  mvtest::writeText(tools + "/notify-send", "#!/bin/sh\necho \"$*\" >> '" + notes + "'\n");
  ::chmod((tools + "/notify-send").c_str(), 0755);
  EnvChanges changes = env();
  changes["PATH"] = tools + ":" + changes["PATH"].value();
  changes["XDG_CURRENT_DESKTOP"] = "GNOME";
  Process app(kBin + "/mirravel-desktop", {"--background"}, changes);
  ASSERT_TRUE(mvtest::eventually([&] { return readText(notes).find("AppIndicator") != std::string::npos; }, 40s))
      << "no notification; log:\n" << log();
  // Counted from the moment the notification is there. Two more refreshes give the companion the
  // chance to repeat itself before the lines are counted.
  const size_t before = refreshes();
  ASSERT_TRUE(mvtest::eventually([&] { return refreshes() >= before + 2; }, 20s));
  std::string told = readText(notes);
  EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 1) << told;
  EXPECT_NE(told.find("Mirravel is running"), std::string::npos) << told;
  EXPECT_TRUE(app.running());
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(10s), 0);
  Process(kBin + "/mirravel-devhub", {"ctl", "--state", state, "stop"}, env()).wait(10s);
}

}  // namespace
