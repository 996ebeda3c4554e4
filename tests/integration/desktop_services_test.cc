// The companion at login, when the desktop's bus-activated services are slow
// or never answer: each test runs a private session bus whose service files
// start a process that never takes its name (as a service that hangs or
// crashes at login), and checks that the status item, its status line and
// the watchdog come all the same, with what waited logged once.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/preconditions.h"
#include "support/processes.h"
#include "support/temp_dir.h"
#include "support/xdg_home.h"

namespace {

using mvtest::EnvChanges;
using mvtest::eventually;
using mvtest::Process;
using mvtest::readText;
using mvtest::TempDir;
using mvtest::writeText;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kBin = MV_BIN_DIR;
const std::string kDevBin = std::string(MV_SOURCE_DIR) + "/tools/devbin";
// Where the companion serves its status item.
constexpr char kItemPath[] = "/StatusNotifierItem";

// What a desktop session activates on its bus, and what the companion may
// ask for while it starts: the accessibility bus, the portal frontend and
// its documents, the notification server, the tray host, settings.
const std::vector<std::string> kDesktopServices = {
    "org.a11y.Bus",          "org.freedesktop.portal.Desktop", "org.freedesktop.portal.Documents",
    "org.freedesktop.Notifications", "org.kde.StatusNotifierWatcher", "ca.desrt.dconf"};

// Counts the lines of text that hold what.
size_t linesWith(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class DesktopServices : public ::testing::Test {
 protected:
  TempDir root;
  std::string home = root.file("home");
  std::string state = root.file("state");
  std::string services = root.file("services");
  std::string busSocket = root.file("session-bus");
  std::string logPath = mvtest::logsIn(home) + "/menubar.log";
  std::optional<Process> bus, hub;
  GDBusConnection* conn = nullptr;

  void SetUp() override {
    if (!std::getenv("DISPLAY")) SKIP_OR_FAIL_UNDER_CI("needs a display (scripts/test.sh gives one)");
    ASSERT_EQ(::mkdir(services.c_str(), 0700), 0);
  }
  void TearDown() override {
    if (conn) g_object_unref(conn);
    // The services the bus started would outlive it (and hold the test's
    // output open): they end first.
    if (bus) killDescendants(bus->pid());
  }

  // The bus starts each service through a babysitter process of its own.
  static void killDescendants(pid_t parent) {
    std::istringstream list(readText("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) +
                                     "/children"));
    for (pid_t child = 0; list >> child;) {
      killDescendants(child);
      ::kill(child, SIGKILL);
    }
  }

  // A service file for name whose process takes the name only if command does.
  void activatable(const std::string& name, const std::string& command) {
    writeText(services + "/" + name + ".service", "[D-BUS Service]\nName=" + name + "\nExec=" + command + "\n");
  }

  void startBus() {
    std::string config = root.file("bus.conf");
    writeText(config,
              "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
              "<busconfig><type>session</type><listen>unix:path=" +
                  busSocket + "</listen><auth>EXTERNAL</auth><servicedir>" + services +
                  "</servicedir>"
                  "<policy context='default'><allow send_destination='*' eavesdrop='true'/>"
                  "<allow eavesdrop='true'/><allow own='*'/></policy>"
                  // As a desktop's session bus waits for a service it started.
                  "<limit name='service_start_timeout'>120000</limit></busconfig>\n");
    bus.emplace("/usr/bin/dbus-daemon", std::vector<std::string>{"--nofork", "--print-address", "--config-file=" + config},
                EnvChanges{});
    ASSERT_TRUE(eventually([&] { return mvtest::fileExists(busSocket); }, 10s)) << "the private bus did not start";
    conn = g_dbus_connection_new_for_address_sync(
        ("unix:path=" + busSocket).c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    ASSERT_NE(conn, nullptr);
    hub.emplace(kBin + "/mirravel-devhub", std::vector<std::string>{"serve", "--state", state}, env());
    ASSERT_TRUE(hub->waitForLine("devhub ready", 10s));
  }

  EnvChanges env() const {
    return mvtest::withXdg({{"HOME", home},
                            {"MIRRAVEL_STATE", state},
                            {"MIRRAVEL_DEVHUB", kBin + "/mirravel-devhub"},
                            {"XDG_RUNTIME_DIR", root.path()},
                            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + busSocket},
                            {"AT_SPI_BUS_ADDRESS", std::nullopt},
                            {"NO_AT_BRIDGE", std::nullopt},
                            {"WAYLAND_DISPLAY", std::nullopt},
                            {"PATH", kDevBin + ":" + kBin + ":/usr/bin:/bin"}});
  }

  GVariant* call(const std::string& dest, const std::string& path, const char* iface, const char* method,
                 GVariant* params, int timeoutMs = 1000) {
    return g_dbus_connection_call_sync(conn, dest.c_str(), path.c_str(), iface, method, params, nullptr,
                                       G_DBUS_CALL_FLAGS_NO_AUTO_START, timeoutMs, nullptr, nullptr);
  }

  // The companion's connection that serves the status item, found by its
  // process id (the process has more than one connection).
  std::string connectionOf(pid_t pid) {
    GVariant* names = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames",
                           nullptr);
    if (!names) return {};
    std::string found;
    GVariantIter* iter = nullptr;
    const gchar* name = nullptr;
    g_variant_get(names, "(as)", &iter);
    while (found.empty() && g_variant_iter_next(iter, "&s", &name)) {
      if (name[0] != ':') continue;
      GVariant* owner = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "GetConnectionUnixProcessID", g_variant_new("(s)", name));
      if (!owner) continue;
      guint32 ownerPid = 0;
      g_variant_get(owner, "(u)", &ownerPid);
      g_variant_unref(owner);
      if (static_cast<pid_t>(ownerPid) != pid) continue;
      if (GVariant* menu = call(name, kItemPath, "org.freedesktop.DBus.Properties", "Get",
                                g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"))) {
        g_variant_unref(menu);
        found = name;
      }
    }
    g_variant_iter_free(iter);
    g_variant_unref(names);
    return found;
  }

  // Every label of the status item's menu, as a panel reads it.
  std::vector<std::string> menuLabels(const std::string& dest) {
    std::vector<std::string> labels;
    GVariant* menu = call(dest, kItemPath, "org.freedesktop.DBus.Properties", "Get",
                          g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"));
    if (!menu) return labels;
    GVariant* inner = nullptr;
    g_variant_get(menu, "(v)", &inner);
    std::string menuPath = g_variant_get_string(inner, nullptr);
    g_variant_unref(inner);
    g_variant_unref(menu);
    const gchar* none[] = {nullptr};
    GVariant* layout =
        call(dest, menuPath, "com.canonical.dbusmenu", "GetLayout", g_variant_new("(ii^as)", 0, -1, none));
    if (!layout) return labels;
    GVariant* top = g_variant_get_child_value(layout, 1);
    GVariant* children = g_variant_get_child_value(top, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      GVariant* props = g_variant_get_child_value(child, 1);
      const gchar* label = nullptr;
      if (g_variant_lookup(props, "label", "&s", &label)) labels.push_back(label);
      g_variant_unref(props);
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(top);
    g_variant_unref(layout);
    return labels;
  }

  // Starts the companion as at login and returns how long its item took to
  // show the hub's status line; fails when it has not within limit.
  std::optional<Clock::duration> statusLineAfterStart(Process& app, Clock::time_point started,
                                                      std::chrono::milliseconds limit) {
    std::string dest;
    bool shown = eventually(
        [&] {
          if (dest.empty()) dest = connectionOf(app.pid());
          if (dest.empty()) return false;
          for (const std::string& label : menuLabels(dest)) {
            if (label == "Connected as “Dev User”") return true;
          }
          return false;
        },
        limit);
    if (!shown) return std::nullopt;
    return Clock::now() - started;
  }

  std::string log() const { return readText(logPath); }

  void stopHub() { Process(kBin + "/mirravel-devhub", {"ctl", "--state", state, "stop"}, env()).wait(10s); }
};

double secondsOf(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A service that never answers would hold a blocking call for 25 s or more;
// the bound below tells that apart from a start on a busy machine. The
// start-up figure itself is measured in bench/ (menu_bench.sh).
constexpr auto kWellBeforeAnyBlockingCall = 10s;

TEST_F(DesktopServices, NoneAnswersYetTheItemStatusLineAndConsoleCome) {
  for (const std::string& name : kDesktopServices) activatable(name, "/bin/sleep 1000");
  startBus();
  // A hold-to-talk key: the console's page is made, hidden, at start, and
  // the web engine asks for the accessibility bus on the main thread then.
  ASSERT_EQ(mvtest::devhubCtl(kBin, state, {"voice", "{\"code\":\"F5\"}"}, env()), 0);
  Clock::time_point started = Clock::now();
  Process app(kBin + "/mirravel-desktop", {"--login"}, env());
  auto took = statusLineAfterStart(app, started, kWellBeforeAnyBlockingCall);
  ASSERT_TRUE(took) << "no status line within " << kWellBeforeAnyBlockingCall.count() << " s; log:\n" << log();
  std::printf("status line %.2f s after start with no desktop service answering\n", secondsOf(*took));
  // The page's first process starts within the turn that creates the window
  // (the engine's own blocking question would hold it 30 s); after it the
  // main loop still serves the menu at once.
  ASSERT_TRUE(eventually([&] { return log().find("] window: created ") != std::string::npos; },
                         kWellBeforeAnyBlockingCall))
      << log();
  Clock::time_point asked = Clock::now();
  EXPECT_FALSE(menuLabels(connectionOf(app.pid())).empty());
  EXPECT_LT(Clock::now() - asked, kWellBeforeAnyBlockingCall);
  // The page itself loads too: its process asks nothing of the portal
  // that it would wait on (a first hold after such a login records).
  EXPECT_TRUE(eventually([&] { return log().find("] window: loaded ") != std::string::npos; },
                         kWellBeforeAnyBlockingCall))
      << log();
  std::string lines = log();
  EXPECT_EQ(linesWith(lines, "] window: waited accessibility bus: no answer within 1000 ms"), 1u) << lines;
  EXPECT_EQ(linesWith(lines, "] window: waited accessibility bus: still no answer; the console's pages start"), 1u)
      << lines;
  EXPECT_EQ(linesWith(lines, "waited"), 2u) << lines;
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(10s), 0);
  stopHub();
}

TEST_F(DesktopServices, AnAccessibilityBusThatAnswersLateStillGetsTheBridge) {
  for (const std::string& name : kDesktopServices) activatable(name, "/bin/sleep 1000");
  activatable("org.a11y.Bus", kBin + "/mv-slow-a11y-bus 30");
  startBus();
  Clock::time_point started = Clock::now();
  Process app(kBin + "/mirravel-desktop", {"--login"}, env());
  auto took = statusLineAfterStart(app, started, kWellBeforeAnyBlockingCall);
  ASSERT_TRUE(took) << "no status line within " << kWellBeforeAnyBlockingCall.count() << " s; log:\n" << log();
  std::printf("status line %.2f s after start with the accessibility bus answering after 30 s\n", secondsOf(*took));
  // Once the bus answers, the bridge starts on the running loop: once.
  ASSERT_TRUE(eventually([&] { return log().find("accessibility bus answered after") != std::string::npos; }, 60s))
      << log();
  std::string lines = log();
  EXPECT_EQ(linesWith(lines, "] window: waited accessibility bus: no answer within 1000 ms"), 1u) << lines;
  EXPECT_EQ(linesWith(lines, "accessibility bus answered after 3"), 1u) << lines;
  EXPECT_EQ(linesWith(lines, "; accessibility bridge started\n"), 1u) << lines;
  // The menu still answers after the bridge came.
  EXPECT_FALSE(menuLabels(connectionOf(app.pid())).empty());
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(10s), 0);
  stopHub();
}

TEST_F(DesktopServices, ARegistryThatNeverAnswersHoldsTheBridgeNotTheStart) {
  // The accessibility bus answers (the fake names this bus), but the registry
  // on it, which the bridge registers with, never does.
  activatable("org.a11y.Bus", kBin + "/mv-slow-a11y-bus 0");
  activatable("org.a11y.atspi.Registry", "/bin/sleep 1000");
  startBus();
  Clock::time_point started = Clock::now();
  Process app(kBin + "/mirravel-desktop", {"--login"}, env());
  ASSERT_TRUE(statusLineAfterStart(app, started, kWellBeforeAnyBlockingCall)) << log();
  std::string lines = log();
  EXPECT_EQ(linesWith(lines, "] window: waited accessibility bus: no answer within 1000 ms"), 1u) << lines;
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(10s), 0);
  stopHub();
}

TEST_F(DesktopServices, AnAccessibilityBusThatAnswersIsUsedFromTheStart) {
  activatable("org.a11y.Bus", kBin + "/mv-slow-a11y-bus 0");
  startBus();
  // Running already, as in a session where something used it before.
  GVariant* address = g_dbus_connection_call_sync(conn, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                                                  nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 20000, nullptr, nullptr);
  ASSERT_NE(address, nullptr);
  g_variant_unref(address);
  Process app(kBin + "/mirravel-desktop", {"--login"}, env());
  ASSERT_TRUE(statusLineAfterStart(app, Clock::now(), kWellBeforeAnyBlockingCall)) << log();
  EXPECT_EQ(log().find("waited"), std::string::npos) << log();
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(10s), 0);
  stopHub();
}

}  // namespace
