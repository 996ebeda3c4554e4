// The Wayland key source through the real xdg-desktop-portal frontend, with
// the tests' own backend (mv-test-shortcuts) behind it, on a private bus:
// what the frontend passes on, drops or changes on the way is seen here.
// GlobalShortcuts needs no display, so neither does this test.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "native/keys/portalkeys.h"
#include "support/fake_portal.h"
#include "support/native_printers.h"
#include "support/preconditions.h"
#include "support/processes.h"
#include "support/temp_dir.h"

namespace mv::native {
namespace {

using namespace std::chrono_literals;
using mvtest::Process;
using State = PortalKeys::State;

constexpr char kFrontend[] = "/usr/libexec/xdg-desktop-portal";
constexpr char kBackend[] = MV_BIN_DIR "/mv-test-shortcuts";
constexpr uint32_t kSpace = 49;
constexpr uint64_t kControl = kFlagControl;

std::mutex keysMu;
std::vector<std::string> keyCalls;  // guarded by keysMu

bool recordKey(uint32_t, KeyKind kind, bool, uint64_t) {
  std::lock_guard<std::mutex> lock(keysMu);
  keyCalls.push_back(kind == KeyKind::Down ? "down" : kind == KeyKind::Up ? "up" : "?");
  return false;
}

std::vector<std::string> takeKeys() {
  std::lock_guard<std::mutex> lock(keysMu);
  return std::exchange(keyCalls, {});
}

// The key calls that arrive: at least expected, then any more within a moment.
std::vector<std::string> keysAfter(size_t expected) {
  mvtest::eventually(
      [&] {
        std::lock_guard<std::mutex> lock(keysMu);
        return keyCalls.size() >= expected;
      },
      5s);
  std::this_thread::sleep_for(300ms);
  return takeKeys();
}

class PortalFrontend : public ::testing::Test {
 protected:
  mvtest::TempDir dir;
  mvtest::PrivateBus bus{dir.path()};
  std::string portals = dir.path() + "/portals";
  std::optional<Process> backend, frontend;
  GDBusConnection* control = nullptr;

  void SetUp() override {
    if (::access(kFrontend, X_OK) != 0) SKIP_OR_FAIL_UNDER_CI("xdg-desktop-portal is not installed");
    ASSERT_TRUE(bus.ready()) << "dbus-daemon did not start";
    control = g_dbus_connection_new_for_address_sync(
        bus.address().c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    ASSERT_NE(control, nullptr);
    ::mkdir(portals.c_str(), 0755);
    takeKeys();
  }

  void TearDown() override {
    frontend.reset();
    backend.reset();
    if (control) g_object_unref(control);
  }

  // The backend's file, as a desktop installs it; without it the frontend
  // has no GlobalShortcuts to offer.
  void describeBackend() {
    std::ofstream(portals + "/mvtest.portal") << "[portal]\n"
                                                 "DBusName=org.freedesktop.impl.portal.desktop.mvtest\n"
                                                 "Interfaces=org.freedesktop.impl.portal.GlobalShortcuts\n"
                                                 "UseIn=sway\n";
  }

  bool owned(const char* name) {
    GVariant* reply = g_dbus_connection_call_sync(control, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
                                                  nullptr);
    gboolean has = FALSE;
    if (reply) {
      g_variant_get(reply, "(b)", &has);
      g_variant_unref(reply);
    }
    return has;
  }

  void startBackend() {
    backend.emplace(kBackend, std::vector<std::string>{}, mvtest::EnvChanges{{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
    ASSERT_TRUE(backend->waitForLine("ready", 10s)) << "mv-test-shortcuts did not start";
  }

  // Started after the backend, as a session does.
  void startFrontend() {
    frontend.emplace(kFrontend, std::vector<std::string>{"--replace"},
                     mvtest::EnvChanges{{"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                                        {"XDG_DESKTOP_PORTAL_DIR", portals},
                                        {"XDG_CURRENT_DESKTOP", "sway"},
                                        {"WAYLAND_DISPLAY", std::nullopt},
                                        {"DISPLAY", std::nullopt}});
    ASSERT_TRUE(mvtest::eventually([&] { return owned("org.freedesktop.portal.Desktop"); }, 10s))
        << "the portal frontend did not take its name";
  }

  void stop(std::optional<Process>& process) {
    process->signal(SIGKILL);
    process->wait(5s);
    process.reset();
  }

  std::unique_ptr<PortalKeys> keysOn() {
    // A repeat delay no hold here reaches: what ends a hold is the desktop's doing.
    auto keys = std::make_unique<PortalKeys>(bus.address(), PortalDeadlines{3000ms, 3000ms},
                                             [] { return KeyRepeat{true, std::chrono::seconds(10)}; });
    keys->setGoKey(recordKey);
    keys->bind(kSpace, kControl, "CTRL+space");
    return keys;
  }

  // A call on the backend's test interface; "" when it answered without a
  // text, the error's text when it failed.
  std::string ctl(const char* method, GVariant* args = nullptr) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(control, "org.freedesktop.impl.portal.desktop.mvtest",
                                                  "/org/freedesktop/portal/desktop", "com.mirravel.test.Shortcuts",
                                                  method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                                  &error);
    std::string text;
    if (!reply) {
      text = std::string("error: ") + error->message;
      g_error_free(error);
      return text;
    }
    if (g_variant_is_of_type(reply, G_VARIANT_TYPE("(s)"))) {
      const gchar* answer = nullptr;
      g_variant_get(reply, "(&s)", &answer);
      text = answer;
    }
    g_variant_unref(reply);
    return text;
  }

  std::string boundTrigger() { return ctl("Bound"); }

  bool settlesAt(PortalKeys& keys, State want) {
    return mvtest::eventually([&] { return keys.state(0ms) == want; }, 8s);
  }

  // A whole hold through the frontend: one down and one up however often
  // the desktop repeats Activated.
  void expectOneHold() {
    EXPECT_EQ(ctl("Press"), "");
    EXPECT_EQ(ctl("Repeat"), "");
    EXPECT_EQ(ctl("Repeat"), "");
    EXPECT_EQ(ctl("Release"), "");
    EXPECT_EQ(keysAfter(2), (std::vector<std::string>{"down", "up"}));
  }
};

// How each desktop answer comes through the frontend. Declined becomes
// "needs-permission" in the watcher, Unavailable "unavailable".
TEST_F(PortalFrontend, EachBindAnswerBecomesAState) {
  struct Case {
    const char* name;
    bool described, backendRuns;
    uint32_t bindAnswer;
    State want;
    const char* bound;  // what the backend holds afterwards
  };
  const Case cases[] = {
      {.name = "the person accepts", .described = true, .backendRuns = true, .bindAnswer = 0, .want = State::Bound,
       .bound = "CTRL+space"},
      {.name = "the person declines the dialog (1)", .described = true, .backendRuns = true, .bindAnswer = 1,
       .want = State::Declined, .bound = ""},
      {.name = "the desktop fails the bind (2)", .described = true, .backendRuns = true, .bindAnswer = 2,
       .want = State::Unavailable, .bound = ""},
      {.name = "no backend offers GlobalShortcuts", .described = false, .backendRuns = true, .bindAnswer = 0,
       .want = State::Unavailable, .bound = ""},
      {.name = "the backend is described but not running", .described = true, .backendRuns = false,
       .bindAnswer = 0, .want = State::Unavailable, .bound = ""},
  };
  // A failed ASSERT ends its row, not the rows after it.
  auto check = [&](const Case& c) {
    std::remove((portals + "/mvtest.portal").c_str());
    if (c.described) describeBackend();
    startBackend();
    ASSERT_EQ(ctl("SetBindAnswer", g_variant_new("(u)", c.bindAnswer)), "");
    if (!c.backendRuns) stop(backend);
    startFrontend();
    auto keys = keysOn();
    EXPECT_EQ(keys->state(10s), c.want);
    if (c.backendRuns) {
      EXPECT_EQ(boundTrigger(), c.bound);
    }
    keys.reset();
    frontend.reset();
    backend.reset();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    check(c);
  }
}

TEST_F(PortalFrontend, AHoldIsOneDownAndOneUp) {
  describeBackend();
  startBackend();
  startFrontend();
  auto keys = keysOn();
  ASSERT_EQ(keys->state(10s), State::Bound);
  EXPECT_EQ(boundTrigger(), "CTRL+space");
  EXPECT_EQ(ctl("Release"), "");  // a release without a press
  EXPECT_TRUE(keysAfter(0).empty());
  expectOneHold();
}

TEST_F(PortalFrontend, AKeyChosenInTheDesktopsSettingsIsFollowed) {
  describeBackend();
  startBackend();
  ASSERT_EQ(ctl("SetBindAnswer", g_variant_new("(u)", 1u)), "");
  startFrontend();
  auto keys = keysOn();
  ASSERT_EQ(keys->state(10s), State::Declined);
  ASSERT_EQ(ctl("ChangeShortcuts", g_variant_new("(s)", "ALT+m")), "");  // chosen after all
  EXPECT_TRUE(settlesAt(*keys, State::Bound));
  expectOneHold();
  ASSERT_EQ(ctl("ChangeShortcuts", g_variant_new("(s)", "")), "");  // and taken away
  EXPECT_TRUE(settlesAt(*keys, State::Declined));
}

// Whatever ends the binding on the desktop's side, the key is bound again
// and a hold under way ends (no Deactivated comes for it).
TEST_F(PortalFrontend, TheKeyIsBoundAgainAfterTheDesktopDropsIt) {
  describeBackend();
  startBackend();
  startFrontend();
  auto keys = keysOn();
  ASSERT_EQ(keys->state(10s), State::Bound);
  struct Case {
    const char* name;
    std::function<void()> drop;
  };
  const Case cases[] = {
      {.name = "the desktop closes the session",
       .drop = [&] {
         EXPECT_EQ(ctl("CloseSession"), "");
         EXPECT_EQ(keysAfter(1), std::vector<std::string>{"up"});
       }},
      {.name = "the backend ends and starts again",
       .drop = [&] {
         stop(backend);
         EXPECT_EQ(keysAfter(1), std::vector<std::string>{"up"});
         startBackend();
       }},
      {.name = "the frontend ends and starts again",
       .drop = [&] {
         stop(frontend);
         EXPECT_TRUE(settlesAt(*keys, State::Unavailable));
         EXPECT_EQ(keysAfter(1), std::vector<std::string>{"up"});
         startFrontend();
       }},
  };
  // A failed ASSERT ends its row, not the rows after it.
  auto check = [&](const auto& c) {
    ASSERT_EQ(ctl("Press"), "");
    ASSERT_EQ(keysAfter(1), std::vector<std::string>{"down"});
    c.drop();
    EXPECT_TRUE(mvtest::eventually([&] { return boundTrigger() == "CTRL+space"; }, 10s));
    EXPECT_TRUE(settlesAt(*keys, State::Bound));
    EXPECT_TRUE(keysAfter(0).empty());
    expectOneHold();
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    check(c);
  }
}

// KDE Plasma's own backend (xdg-desktop-portal-kde over KWin's global
// shortcuts service), as a person on Plasma meets it: the shortcut is bound
// with the key the hub chose. KWin runs headless (--virtual) from a copy
// without its file capability, which a container may not grant. Keys are
// not sent: KWin takes them only through its fake-input protocol.
class PortalFrontendKde : public PortalFrontend {
 protected:
  static constexpr char kKwin[] = "/usr/bin/kwin_wayland";
  static constexpr char kKdeBackend[] = "/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde";
  std::optional<Process> kwin, kdeBackend;

  void TearDown() override {
    frontend.reset();
    kdeBackend.reset();
    kwin.reset();
    PortalFrontend::TearDown();
  }

  // The Qt key code of the shortcut hold-to-talk in KWin's global shortcuts
  // service, whichever component it was filed under; 0 when there is none.
  int boundInKwin() {
    GVariant* components = g_dbus_connection_call_sync(control, "org.kde.kglobalaccel", "/kglobalaccel",
                                                       "org.kde.KGlobalAccel", "allComponents", nullptr,
                                                       G_VARIANT_TYPE("(ao)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                                       nullptr);
    if (!components) return 0;
    int key = 0;
    GVariantIter* paths = nullptr;
    const gchar* path = nullptr;
    g_variant_get(components, "(ao)", &paths);
    while (!key && g_variant_iter_next(paths, "&o", &path)) {
      GVariant* infos = g_dbus_connection_call_sync(control, "org.kde.kglobalaccel", path,
                                                    "org.kde.kglobalaccel.Component", "allShortcutInfos", nullptr,
                                                    G_VARIANT_TYPE("(a(ssssssaiai))"), G_DBUS_CALL_FLAGS_NONE, 5000,
                                                    nullptr, nullptr);
      if (!infos) continue;
      GVariantIter* list = nullptr;
      g_variant_get(infos, "(a(ssssssaiai))", &list);
      const gchar* id = nullptr;
      GVariantIter* keys = nullptr;
      while (g_variant_iter_next(list, "(&ssssssaiai)", &id, nullptr, nullptr, nullptr, nullptr, nullptr, &keys,
                                 nullptr)) {
        gint32 first = 0;
        if (std::string_view(id) == kShortcutId && g_variant_iter_next(keys, "i", &first)) key = first;
        g_variant_iter_free(keys);
      }
      g_variant_iter_free(list);
      g_variant_unref(infos);
    }
    g_variant_iter_free(paths);
    g_variant_unref(components);
    return key;
  }

  // KWin with its global shortcuts service, KDE's portal backend and the
  // frontend, on the test's bus.
  void startKde() {
    if (::access(kKwin, X_OK) != 0 || ::access(kKdeBackend, X_OK) != 0) {
      SKIP_OR_FAIL_UNDER_CI("kwin-wayland or xdg-desktop-portal-kde is not installed");
    }
    std::string kwinCopy = dir.path() + "/kwin_wayland";  // a copy carries no file capability
    {
      std::ifstream in(kKwin, std::ios::binary);
      std::ofstream out(kwinCopy, std::ios::binary);
      out << in.rdbuf();
    }
    ASSERT_EQ(::chmod(kwinCopy.c_str(), 0755), 0);
    std::string runtime = dir.path() + "/runtime";
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    // KDE keeps shortcuts in the user's config: the test's own, so that no
    // run sees what an earlier one stored.
    std::string config = dir.path() + "/config";
    ASSERT_EQ(::mkdir(config.c_str(), 0700), 0);
    const mvtest::EnvChanges session{{"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                                     {"XDG_RUNTIME_DIR", runtime},
                                     {"XDG_CONFIG_HOME", config},
                                     {"XDG_CURRENT_DESKTOP", "KDE"},
                                     {"XDG_SESSION_TYPE", "wayland"},
                                     {"DISPLAY", std::nullopt},
                                     {"WAYLAND_DISPLAY", std::nullopt}};
    mvtest::EnvChanges kwinEnv = session;
    kwin.emplace(kwinCopy, std::vector<std::string>{"--virtual", "--no-lockscreen", "--socket", "wayland-mvtest"},
                 kwinEnv);
    ASSERT_TRUE(mvtest::eventually([&] { return owned("org.kde.kglobalaccel"); }, 30s))
        << "KWin did not start its global shortcuts service";
    // The backend's dialogs need no screen to bind a key that is free.
    mvtest::EnvChanges backendEnv = session;
    backendEnv["QT_QPA_PLATFORM"] = "offscreen";
    kdeBackend.emplace(kKdeBackend, std::vector<std::string>{}, backendEnv);
    ASSERT_TRUE(mvtest::eventually([&] { return owned("org.freedesktop.impl.portal.desktop.kde"); }, 30s))
        << "xdg-desktop-portal-kde did not start";
    mvtest::EnvChanges frontendEnv = session;
    frontendEnv["XDG_DESKTOP_PORTAL_DIR"] = "/usr/share/xdg-desktop-portal/portals";
    frontend.emplace(kFrontend, std::vector<std::string>{"--replace"}, frontendEnv);
    ASSERT_TRUE(mvtest::eventually([&] { return owned("org.freedesktop.portal.Desktop"); }, 10s));
  }

  // A component of another application that holds key, as KWin's own do.
  void holdElsewhere(int key) {
    const gchar* id[] = {"mvtest-other", "grab", "Another application", "Grab", nullptr};
    for (const char* method : {"doRegister", "setShortcut"}) {
      GVariant* params = std::string_view(method) == "doRegister"
                             ? g_variant_new("(^as)", id)
                             : g_variant_new("(^as@aiu)", id, g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, &key, 1,
                                                                                       sizeof(int)),
                                             0x2u | 0x4u);  // present, not autoloaded
      GVariant* reply = g_dbus_connection_call_sync(control, "org.kde.kglobalaccel", "/kglobalaccel",
                                                    "org.kde.KGlobalAccel", method, params, nullptr,
                                                    G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      ASSERT_NE(reply, nullptr) << method;
      g_variant_unref(reply);
    }
  }
};

// Counts the calls of a method on the bus, as a monitor sees them.
class CallCounter {
 public:
  CallCounter(const std::string& address, const char* iface, const char* member) {
    bus_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!bus_) return;
    g_dbus_connection_add_filter(
        bus_,
        [](GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer self) -> GDBusMessage* {
          if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
          ++static_cast<CallCounter*>(self)->calls_;
          // Taken here: a monitor that answered a call it saw would be cut off.
          g_object_unref(message);
          return nullptr;
        },
        this, nullptr);
    std::string rule = std::string("type='method_call',interface='") + iface + "',member='" + member + "'";
    const gchar* rules[] = {rule.c_str(), nullptr};
    GVariant* reply = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus.Monitoring", "BecomeMonitor",
                                                  g_variant_new("(^asu)", rules, 0u), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                  5000, nullptr, nullptr);
    watching_ = reply != nullptr;
    if (reply) g_variant_unref(reply);
  }
  ~CallCounter() {
    if (bus_) g_object_unref(bus_);
  }
  bool watching() const { return watching_; }
  int calls() const { return calls_.load(); }

 private:
  GDBusConnection* bus_ = nullptr;
  bool watching_ = false;
  std::atomic<int> calls_{0};
};

constexpr int kQtCtrlSpace = 0x04000000 | 0x20;  // Qt::CTRL | Qt::Key_Space

// KDE's backend opens its shortcut settings after every bind: a later start
// finds the key kept and binds nothing.
TEST_F(PortalFrontendKde, KdesOwnBackendBindsTheHubsKeyOnceAcrossStarts) {
  ASSERT_NO_FATAL_FAILURE(startKde());
  if (IsSkipped()) return;
  CallCounter binds(bus.address(), "org.freedesktop.impl.portal.GlobalShortcuts", "BindShortcuts");
  CallCounter lists(bus.address(), "org.freedesktop.impl.portal.GlobalShortcuts", "ListShortcuts");
  ASSERT_TRUE(binds.watching() && lists.watching());
  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    auto keys = keysOn();
    EXPECT_EQ(keys->state(30s), State::Bound);
    EXPECT_TRUE(mvtest::eventually([&] { return boundInKwin() == kQtCtrlSpace; }, 10s))
        << "KWin holds " << boundInKwin();
  }
  EXPECT_TRUE(mvtest::eventually([&] { return lists.calls() == 2; }, 5s)) << "the monitor saw " << lists.calls() << " lists and " << binds.calls() << " binds";
  EXPECT_LE(binds.calls(), 1);
}

// KDE files our shortcut without a key when another application holds it,
// and still names the key in its answer.
TEST_F(PortalFrontendKde, AKeyAnotherApplicationHoldsIsThePersonsToSettle) {
  ASSERT_NO_FATAL_FAILURE(startKde());
  if (IsSkipped()) return;
  ASSERT_NO_FATAL_FAILURE(holdElsewhere(kQtCtrlSpace));
  auto keys = keysOn();
  EXPECT_EQ(keys->state(30s), State::Declined);
  EXPECT_EQ(boundInKwin(), 0);
}

}  // namespace
}  // namespace mv::native
