// The real status item face under Xvfb on a private session bus: the menu
// that panels read over D-Bus, and a click sent the way a panel sends it.
// A small StatusNotifierWatcher stands in for the panel's host, so the
// indicator registers and the test learns where it lives.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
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
#include "support/temp_dir.h"
#include "support/xdg_home.h"
#include "support/watcher_xml.h"

namespace {

using mvtest::pumpUntil;

using mvtest::EnvChanges;
using mvtest::fileExists;
using mvtest::Process;
using mvtest::readText;
using mvtest::TempDir;
using namespace std::chrono_literals;

const std::string kBin = MV_BIN_DIR;
const std::string kDevBin = std::string(MV_SOURCE_DIR) + "/tools/devbin";

using mvtest::kWatcherXml;

// Serves the watcher's name on the test's own connection; calls are
// dispatched while the test pumps the default main context.
class WatcherStandIn {
 public:
  explicit WatcherStandIn(GDBusConnection* bus) : bus_(bus) {
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    static const GDBusInterfaceVTable vtable = {&WatcherStandIn::call, &WatcherStandIn::property, nullptr, {}};
    objectId_ = g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", info->interfaces[0], &vtable,
                                                  this, nullptr, nullptr);
    g_dbus_node_info_unref(info);
    nameId_ = g_bus_own_name_on_connection(bus_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                                           nullptr, nullptr, nullptr, nullptr);
  }
  ~WatcherStandIn() {
    g_bus_unown_name(nameId_);
    g_dbus_connection_unregister_object(bus_, objectId_);
  }

  std::string sender, path;  // of the registered item
  std::function<void()> onRegister;  // runs as the item registers, before it is answered

 private:
  static void call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                   GVariant* params, GDBusMethodInvocation* invocation, gpointer self) {
    auto* watcher = static_cast<WatcherStandIn*>(self);
    if (g_str_equal(method, "RegisterStatusNotifierItem")) {
      const gchar* service = nullptr;
      g_variant_get(params, "(&s)", &service);
      if (watcher->onRegister) watcher->onRegister();
      watcher->sender = sender;
      watcher->path = service[0] == '/' ? service : "/StatusNotifierItem";
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  static GVariant* property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                            GError**, gpointer) {
    if (g_str_equal(name, "IsStatusNotifierHostRegistered")) return g_variant_new_boolean(TRUE);
    if (g_str_equal(name, "ProtocolVersion")) return g_variant_new_int32(0);
    return g_variant_new_strv(nullptr, 0);
  }

  GDBusConnection* bus_;
  guint objectId_ = 0, nameId_ = 0;
};

struct MenuEntry {
  int id = 0;
  std::string type, label, toggleType;
  bool visible = true, enabled = true;
  int toggleState = -1;
};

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

  std::vector<MenuEntry> layout(const std::string& dest, const std::string& menuPath) {
    std::vector<MenuEntry> entries;
    const gchar* none[] = {nullptr};
    GVariant* reply = call(dest, menuPath, "com.canonical.dbusmenu", "GetLayout",
                           g_variant_new("(ii^as)", 0, -1, none));
    if (!reply) return entries;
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

  static bool has(const std::vector<MenuEntry>& entries, const std::string& label) {
    for (const MenuEntry& e : entries) {
      if (e.label == label) return true;
    }
    return false;
  }
  static MenuEntry find(const std::vector<MenuEntry>& entries, const std::string& label) {
    for (const MenuEntry& e : entries) {
      if (e.label == label) return e;
    }
    ADD_FAILURE() << "no menu item " << label;
    return {};
  }

  // A click that ends the application may lose its reply with the process.
  void click(const std::string& dest, const std::string& menuPath, int id, bool replyExpected = true) {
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
  void SetUp() override {
    Indicator::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    watcher.emplace(bus);
    // A panel may read the icon folder the moment the item registers: every
    // drawing must be there by then.
    watcher->onRegister = [&] { filesAtRegistration = filesUnder(root.path() + "/mirravel-desktop"); };
    app.emplace(kBin + "/mirravel-desktop", std::vector<std::string>{"--background"}, env());
    ASSERT_TRUE(pumpUntil([&] { return !watcher->sender.empty(); }, 20s)) << "the indicator never registered";
    dest = watcher->sender;
    {
      GVariant* reply = call(dest, watcher->path, "org.freedesktop.DBus.Properties", "Get",
                             g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"));
      ASSERT_NE(reply, nullptr);
      GVariant* inner = nullptr;
      g_variant_get(reply, "(v)", &inner);
      menuPath = g_variant_get_string(inner, nullptr);
      g_variant_unref(inner);
      g_variant_unref(reply);
    }
    // After the first refresh the status line, tooltip and icon follow the hub.
    ASSERT_TRUE(pumpUntil(
        [&] {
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
  std::vector<MenuEntry> menu;
};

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
  EXPECT_EQ(login.toggleState, 1);
  EXPECT_EQ(itemProperty(dest, watcher->path, "Title"), "Mirravel — Connected as “Dev User”");
  // Trays match the item with the desktop entry by its id.
  EXPECT_EQ(itemProperty(dest, watcher->path, "Id"), mv::kAppId);
}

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
  EXPECT_EQ(lines.find("menu bar app stopped"), std::string::npos);
  EXPECT_NE(lines.find("] window: hooks GtkRunLoop\n"), std::string::npos);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 4) << lines;
  Process(kBin + "/mirravel-devhub", {"ctl", "--state", state, "stop"}, env()).wait(10s);
}

TEST_F(Indicator, KeepsRunningWithoutAHostOrASessionBus) {
  for (bool withBus : {true, false}) {
    SCOPED_TRACE(withBus ? "no host" : "no bus");
    EnvChanges changes = env();
    if (!withBus) changes["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + root.file("no-bus");
    Process app(kBin + "/mirravel-desktop", {"--background"}, changes);
    ASSERT_TRUE(mvtest::eventually([&] { return log().find("menu bar app started") != std::string::npos; }, 10s));
    // Two passes of the status refresh, counted by the systemctl stand-in:
    // the first one sets the icon, title and menu on the status item.
    const size_t before = refreshes();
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
  mvtest::writeText(tools + "/notify-send", "#!/bin/sh\necho \"$*\" >> '" + notes + "'\n");
  ::chmod((tools + "/notify-send").c_str(), 0755);
  EnvChanges changes = env();
  changes["PATH"] = tools + ":" + changes["PATH"].value();
  changes["XDG_CURRENT_DESKTOP"] = "GNOME";
  Process app(kBin + "/mirravel-desktop", {"--background"}, changes);
  ASSERT_TRUE(mvtest::eventually([&] { return readText(notes).find("AppIndicator") != std::string::npos; }, 40s))
      << "no notification; log:\n" << log();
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
