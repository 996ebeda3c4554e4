/*
 * Runs a real desktop panel in a private session and observes the companion's status item there,
 * over D-Bus for what it says and through screenshots for what it shows. start() brings the parts
 * up in order of need: display, configuration, bus, hub, panel, and then keeps a picture of the
 * bar while it is empty. findIcon() and menuShown() look for what differs from that picture, so
 * startCompanion() must come after start(). The long-lived children get their environment from
 * sessionEnv(), which needs a started display and, for the bus address, startBus(). A step that
 * fails leaves its reason in why_ and returns false, and the destructor copes with a session
 * started only in part.
 */
#include "panels/panel_session.h"

#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace mvtest {

using namespace std::chrono_literals;

namespace {

const std::string kBin = MV_BIN_DIR;
// sessionEnv() puts this first on PATH, so a program here is found before one of the same name in
// kBin or /usr/bin.
const std::string kDevBin = std::string(MV_SOURCE_DIR) + "/tools/devbin";
// Must match the bar size of 32 set in each of the four panel configurations below. Rows 0 to 31
// are searched for the icon and the rows from 32 down for a Wayland menu, so a taller bar would be
// taken for part of a menu.
constexpr int kBarHeight = 32;

// The bus starts services through a process of its own, and panels run
// their plugins as children: a host or a bus ends with all of them.
void killTree(pid_t parent) {
  // The kernel lists the child pids separated by spaces. The list is read whole into a string
  // before anything is killed, so it does not change under the loop.
  std::istringstream list(readText("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) +
                                   "/children"));
  // Children go before their parent: once the parent is dead they are handed to another process
  // and can no longer be found under its pid.
  for (pid_t child = 0; list >> child;) killTree(child);
  ::kill(parent, SIGKILL);
}

// The expanding separator comes first in plugin-ids and takes up the free length, which pushes the
// systray to the right end of the bar.
std::string xfcePanel(bool dark, bool ownLightColour) {
  // Left out, the panel keeps the background its theme gives it. Put in, red, green and blue are
  // 0.92 each with an alpha of 1: an opaque light grey whatever dark-mode says.
  const std::string ownColour = !ownLightColour ? "" : R"(
      <property name="background-style" type="uint" value="1"/>
      <property name="background-rgba" type="array">
        <value type="double" value="0.92000000000000004"/>
        <value type="double" value="0.92000000000000004"/>
        <value type="double" value="0.92000000000000004"/>
        <value type="double" value="1"/>
      </property>)";
  return std::string(R"(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="dark-mode" type="bool" value=")") +
         (dark ? "true" : "false") + R"("/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>)" +
         ownColour + R"(
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
        <value type="int" value="2"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="separator">
      <property name="expand" type="bool" value="true"/>
      <property name="style" type="uint" value="0"/>
    </property>
    <property name="plugin-2" type="string" value="systray"/>
  </property>
</channel>
)";
}

// MATE's panel reads its layout through GSettings: the keyfile backend
// takes it from a file of the test's own.
constexpr char kMatePanel[] = R"([org/mate/panel/general]
toplevel-id-list=['top']
object-id-list=['notification-area']

[org/mate/panel/toplevels/top]
orientation='top'
size=32
expand=true
screen=0

[org/mate/panel/objects/notification-area]
object-type='applet'
applet-iid='NotificationAreaAppletFactory::NotificationArea'
toplevel-id='top'
position=0
relative-to-edge='end'
locked=true
)";

// MATE's settings daemon tells GTK to show images on buttons, and the
// notification area draws each item as a button's image: without it the
// items take no room at all.
constexpr char kMateGtkSettings[] = "[Settings]\ngtk-button-images=1\n";

// A width of 100 with width-percent=true spans the whole screen. The shade is not set here:
// writeHostConfig() picks it through the theme in lxqt.conf.
constexpr char kLxqtPanel[] = R"([General]
__userfile__=true

[panel1]
plugins=spacer, statusnotifier
position=Top
panelSize=32
iconSize=22
alignment=-1
width=100
width-percent=true

[spacer]
type=spacer

[statusnotifier]
alignment=Right
type=statusnotifier
)";

// The zeroed min-height, margins and padding keep the style from asking for more than the 32
// pixels that kWaybarConfig gives the bar.
std::string waybarStyle(bool dark) {
  return std::string("* { border: none; border-radius: 0; min-height: 0; margin: 0; padding: 0; }\n") +
         "window#waybar { background: " + (dark ? "#202020" : "#f6f5f4") + "; }\n#tray { padding: 0 4px; }\n";
}

// Only the right side has a module. The left end stays bare, which closeMenu() relies on when it
// clicks there.
constexpr char kWaybarConfig[] = R"({
  "layer": "top",
  "position": "top",
  "height": 32,
  "modules-left": [],
  "modules-center": [],
  "modules-right": ["tray"],
  "tray": { "icon-size": 24, "spacing": 4 }
})";

}  // namespace

// A variable that is set but empty counts as unset, so the pictures never land in "/<case>" at the
// root of the file system.
std::string panelArtifacts() {
  const char* dir = std::getenv("MV_PANEL_ARTIFACTS");
  return dir && *dir ? dir : MV_ARTIFACT_DIR "/panels";
}

// Prepares folders only; no process runs before start(). The copy in case_ still points at the
// caller's name and host strings, which must outlive the session.
PanelSession::PanelSession(const HostCase& c) : case_(c) {
  home_ = root_.file("home");
  state_ = root_.file("state");
  runtime_ = root_.file("run");
  logs_ = panelArtifacts() + "/" + c.name;
  std::filesystem::create_directories(home_);
  // The XDG base directory specification wants the runtime folder open to its owner alone, hence
  // the mode 0700 set below.
  std::filesystem::create_directories(runtime_);
  // The children's logs are opened for appending, so an earlier run's folder is removed first. Two
  // cases with the same name would wipe each other's logs.
  std::filesystem::remove_all(logs_);
  std::filesystem::create_directories(logs_);
  ::chmod(runtime_.c_str(), 0700);
  // Under root, sway and its clients run as nobody, who passes through.
  ::chmod(root_.path().c_str(), 0711);
}

// Users go before what they use: companion, panel, hub, bus, and the display last. Any of these
// may be null when start() stopped early; reset() on an empty pointer does nothing, and the other
// uses are checked.
PanelSession::~PanelSession() {
  companion_.reset();
  // Copies the log out while the home folder still exists: root_ is a member, so it is destroyed
  // only after this body has run.
  writeText(logs_ + "/menubar.log", companionLog());
  if (host_) killTree(host_->pid());
  host_.reset();
  // hubCtl() builds sessionEnv(), which dereferences sway_ or x_, so this has to run before either
  // is reset.
  if (hub_) hubCtl({"stop"});
  hub_.reset();
  if (conn_) g_object_unref(conn_);
  if (bus_) killTree(bus_->pid());
  bus_.reset();
  sway_.reset();
  x_.reset();
}

// Decides which of sway_ and x_ is created; the other stays null. Code that touches either one has
// to ask here first.
bool PanelSession::wayland() const { return std::string(case_.host) == "waybar"; }

// Call it only once the display has started, as it reads the display's name. busAddress_ is still
// empty until startBus() sets it.
EnvChanges PanelSession::sessionEnv() const {
  const bool dark = case_.shade == Shade::Dark;
  const std::string host = case_.host;
  EnvChanges env = {{"HOME", home_},
                    {"XDG_CONFIG_HOME", home_ + "/.config"},
                    {"XDG_RUNTIME_DIR", runtime_},
                    {"DBUS_SESSION_BUS_ADDRESS", busAddress_},
                    {"MIRRAVEL_STATE", state_},
                    {"MIRRAVEL_DEVHUB", kBin + "/mirravel-devhub"},
                    {"PATH", kDevBin + ":" + kBin + ":/usr/bin:/bin"},
                    {"AT_SPI_BUS_ADDRESS", std::nullopt},
                    {"SESSION_MANAGER", std::nullopt},
                    {"XDG_SESSION_TYPE", wayland() ? "wayland" : "x11"},
                    {"QT_QPA_PLATFORMTHEME", std::nullopt},
                    {"GSETTINGS_BACKEND", std::nullopt}};
  if (wayland()) {
    env["WAYLAND_DISPLAY"] = sway_->display();
    // Wayland clients look up the WAYLAND_DISPLAY socket inside XDG_RUNTIME_DIR, so sway's own
    // folder has to replace the one set above.
    env["XDG_RUNTIME_DIR"] = sway_->runtimeDir();
    env["SWAYSOCK"] = sway_->ipcSocket();
    // With DISPLAY left in place, a toolkit could fall back to an X server outside the test.
    env["DISPLAY"] = std::nullopt;
  } else {
    env["DISPLAY"] = x_->display();
    // GTK prefers Wayland when it finds this variable, and the panel would then open on the
    // desktop of whoever runs the test.
    env["WAYLAND_DISPLAY"] = std::nullopt;
  }
  // The desktop's own theme, as its settings daemon gives it to every
  // program of the session.
  if (host == "xfce4-panel") {
    // As Debian 12's Xfce: GTK's own light theme, the panel dark where its
    // dark-mode asks for the theme's dark variant (GTK_THEME would overrule it).
    env["XDG_CURRENT_DESKTOP"] = "XFCE";
    env["GTK_THEME"] = std::nullopt;
  } else if (host == "mate-panel") {
    env["XDG_CURRENT_DESKTOP"] = "MATE";
    env["GTK_THEME"] = dark ? "BlackMATE" : "Menta";
    // This backend reads glib-2.0/settings/keyfile under XDG_CONFIG_HOME, the very path to which
    // writeHostConfig() writes kMatePanel.
    env["GSETTINGS_BACKEND"] = "keyfile";
  } else if (host == "lxqt-panel") {
    env["XDG_CURRENT_DESKTOP"] = "LXQt";
  } else {
    env["XDG_CURRENT_DESKTOP"] = "sway";
    // The ":dark" suffix asks GTK for the dark variant of the named theme.
    env["GTK_THEME"] = dark ? "Adwaita:dark" : "Adwaita";
  }
  return env;
}

// Must run before startBus() and startHost(): the panel, and the settings services the bus starts
// for it, read these files as they come up.
void PanelSession::writeHostConfig() {
  const bool dark = case_.shade == Shade::Dark;
  const std::string config = home_ + "/.config";
  const std::string host = case_.host;
  if (host == "xfce4-panel") {
    std::filesystem::create_directories(config + "/xfce4/xfconf/xfce-perchannel-xml");
    // xfconf keeps one file per channel, so the file name has to match the channel name
    // "xfce4-panel" inside it.
    writeText(config + "/xfce4/xfconf/xfce-perchannel-xml/xfce4-panel.xml", xfcePanel(dark, case_.ownLightColour));
  } else if (host == "mate-panel") {
    std::filesystem::create_directories(config + "/glib-2.0/settings");
    writeText(config + "/glib-2.0/settings/keyfile", kMatePanel);
    std::filesystem::create_directories(config + "/gtk-3.0");
    writeText(config + "/gtk-3.0/settings.ini", kMateGtkSettings);
  } else if (host == "lxqt-panel") {
    std::filesystem::create_directories(config + "/lxqt");
    writeText(config + "/lxqt/panel.conf", kLxqtPanel);
    // LXQt's light theme draws its panel in a grey gradient, silver in one dark grey.
    writeText(config + "/lxqt/lxqt.conf", std::string("[General]\ntheme=") + (dark ? "silver" : "light") + "\n");
  } else {
    std::filesystem::create_directories(config + "/waybar");
    writeText(config + "/waybar/config", kWaybarConfig);
    writeText(config + "/waybar/style.css", waybarStyle(dark));
  }
}

bool PanelSession::startBus() {
  // Anyone may connect: under root, sway and its clients run as nobody.
  const std::string socket = root_.file("bus");
  const std::string config = root_.file("bus.conf");
  // The standard service folders let the bus start installed services on demand, which panels need
  // for their settings and plugins.
  writeText(config,
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><type>session</type><listen>unix:path=" +
                socket +
                "</listen><auth>EXTERNAL</auth><standard_session_servicedirs/>"
                "<policy context='default'><allow user='*'/><allow send_destination='*' eavesdrop='true'/>"
                "<allow eavesdrop='true'/><allow own='*'/></policy></busconfig>\n");
  // Set before the daemon starts, because sessionEnv() copies it into the environment that the
  // daemon passes on to the services it starts.
  busAddress_ = "unix:path=" + socket;
  // What the bus starts (the panels' settings and plugins) sees the session.
  bus_ = std::make_unique<Process>(
      "/bin/sh",
      std::vector<std::string>{"-c", "exec \"$@\" 2>>\"$0\"", logs_ + "/bus.log", "/usr/bin/dbus-daemon", "--nofork",
                               "--config-file=" + config},
      sessionEnv());
  // The socket file appears once the daemon listens; connecting earlier would fail.
  if (!eventually([&] { return fileExists(socket); }, 10s)) {
    why_ = "the session bus did not start";
    return false;
  }
  ::chmod(socket.c_str(), 0777);
  // A connection of its own rather than GLib's shared one, which belongs to the caller's session.
  // The client flag performs the authentication, and the message bus flag says Hello to the bus,
  // without which the bus accepts no other call.
  conn_ = g_dbus_connection_new_for_address_sync(
      busAddress_.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  if (!conn_) why_ = "cannot connect to the session bus";
  return conn_ != nullptr;
}


bool PanelSession::start() {
  const std::string host = case_.host;
  std::vector<std::string> needed = {"/usr/bin/" + host, "/usr/bin/dbus-daemon"};
  if (wayland()) {
    needed.insert(needed.end(), {"/usr/bin/sway", "/usr/bin/grim", kBin + "/mv-wl-pointer"});
  } else {
    needed.push_back("/usr/bin/Xvfb");
  }
  for (const std::string& path : needed) {
    // missing_ lets a caller tell a program that is not installed from one that failed to work.
    // The check comes first, so nothing has been started when it fails.
    if (!fileExists(path)) {
      why_ = path + " is missing (scripts/install-deps.sh installs it)";
      missing_ = true;
      return false;
    }
  }
  if (wayland()) {
    sway_ = std::make_unique<SwaySession>();
    if (!sway_->start(root_.file("sway"))) {
      why_ = sway_->why();
      return false;
    }
  } else {
    x_ = std::make_unique<XScreen>();
    if (!x_->start(logs_ + "/xvfb.log")) {
      why_ = x_->why();
      return false;
    }
  }
  writeHostConfig();
  if (!startBus()) return false;
  hub_ = std::make_unique<Process>(kBin + "/mirravel-devhub",
                                   std::vector<std::string>{"serve", "--state", state_, "--name", kPanelUser},
                                   sessionEnv());
  // The hub announces that it is ready on its output. Waiting for that line keeps the companion
  // from starting ahead of its hub.
  if (!hub_->waitForLine("devhub ready", 10s)) {
    why_ = "the development hub did not start";
    return false;
  }
  if (!startHost()) return false;
  // The empty panel, drawn and still: what lies behind the icon to come.
  std::optional<Picture> last;
  // Two pictures in a row must agree on the bar, so the first pass can never succeed. A failed
  // picture empties last and the comparison begins again. The check on the commonest colour
  // rejects a bar area that is steady only because nothing has been painted on it yet.
  bool still = eventually(
      [&] {
        std::optional<Picture> now = picture();
        const bool same = now && last && changedArea(*last, *now, {0, 0, now->width, kBarHeight}).empty() &&
                          commonest(*now, {0, 0, now->width, kBarHeight}) != Rgb{};
        last = now;
        return same;
      },
      10s);
  if (!still) {
    why_ = std::string("the panel was not drawn still within 10 s");
    return false;
  }
  // The whole screen is kept, not just the bar, because menuShown() compares areas below it too.
  emptyPanel_ = *last;
  keepPicture("empty-panel", emptyPanel_);
  return true;
}

// Also usable after killHost() to bring the panel back; the log is appended to, so both runs end
// up in one file.
bool PanelSession::startHost() {
  const std::string host = case_.host;
  // The shell takes the log path as $0 and the command as "$@". Because of exec the panel replaces
  // the shell and keeps its pid, so host_->pid() is the panel itself. startBus() and
  // startCompanion() use the same form.
  std::vector<std::string> command = {"-c", "exec \"$@\" >>\"$0\" 2>&1", logs_ + "/" + host + ".log",
                                      "/usr/bin/" + host};
  // No window manager here: Xfce's panel would wait for one.
  if (host == "xfce4-panel") command.push_back("--disable-wm-check");
  if (host == "waybar") {
    command.insert(command.end(), {"-c", home_ + "/.config/waybar/config", "-s", home_ + "/.config/waybar/style.css"});
  }
  host_ = std::make_unique<Process>("/bin/sh", command, sessionEnv());
  // The wait also ends when the panel exits, so a crash does not cost the full 15 s. The second
  // check then turns that exit into a failure, even if a watcher is on the bus.
  if (!eventually([&] { return hostWatching() || !host_->running(); }, 15s) || !host_->running()) {
    why_ = host + " gave no StatusNotifierWatcher within 15 s; see " + logs_;
    return false;
  }
  return true;
}

void PanelSession::killHost() {
  // Looked up before the kill, since the name leaves the bus with its owner. The watcher may be a
  // service started by the bus, outside the panel's own process tree.
  std::optional<pid_t> watcher = ownerPid("org.kde.StatusNotifierWatcher");
  if (host_) killTree(host_->pid());
  if (watcher) killTree(*watcher);
  host_.reset();
  // Waits until the name is gone, so that a following startHost() does not take the old watcher
  // for the new one. After 5 s it returns regardless.
  eventually([&] { return !hostWatching(); }, 5s);
}

bool PanelSession::hostWatching() { return ownerPid("org.kde.StatusNotifierWatcher").has_value(); }

bool PanelSession::startCompanion() {
  companion_ = std::make_unique<Process>(
      "/bin/sh",
      std::vector<std::string>{"-c", "exec \"$@\" >>\"$0\" 2>&1", logs_ + "/companion.out",
                               kBin + "/mirravel-desktop", "--background"},
      sessionEnv());
  // The wait ends on an exit of the companion as well, so the item is asked for once more to tell
  // the two apart.
  if (!eventually([&] { return item().has_value() || !companion_->running(); }, 20s) || !item()) {
    why_ = "the item never registered; log:\n" + companionLog();
    return false;
  }
  if (!findIcon()) {
    why_ = "the panel drew no icon for the item";
    return false;
  }
  return true;
}

// Sets icon_ to the rectangle that changed on the bar. If successive pictures show changes of
// 10x22, 22x22 and 22x22 pixels at the same corner, the second differs from the first and the
// third settles it.
bool PanelSession::findIcon() {
  // Drawn when two pictures in a row show the same change on the bar.
  Area last;
  return eventually(
      [&] {
        std::optional<Picture> now = picture();
        if (!now) return false;
        Area changed = changedArea(emptyPanel_, *now, {0, 0, now->width, kBarHeight});
        const bool same = !changed.empty() && changed.left == last.left && changed.top == last.top &&
                          changed.width == last.width && changed.height == last.height;
        last = changed;
        if (same) icon_ = changed;
        return same;
      },
      10s);
}

bool PanelSession::companionRunning() { return companion_ && companion_->running(); }

std::optional<int> PanelSession::waitCompanion(std::chrono::milliseconds limit) {
  // Nullopt here means that no companion was ever started.
  if (!companion_) return std::nullopt;
  return companion_->wait(limit);
}

std::string PanelSession::companionLog() const {
  // Wherever the companion keeps its logs under the home folder.
  std::error_code error;
  // The error_code forms end the walk on a missing folder instead of throwing. The destructor
  // calls this, and an exception leaving a destructor ends the program.
  for (auto it = std::filesystem::recursive_directory_iterator(home_, error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (it->path().filename() == "menubar.log") return readText(it->path());
  }
  return "";
}

int PanelSession::hubCtl(const std::vector<std::string>& args) { return devhubCtl(kBin, state_, args, sessionEnv()); }

// Returns null on any failure, a timeout of 2 s included, and drops the error text. The call takes
// over the floating params; a reply belongs to the caller, who must unref it. conn_ must be open.
GVariant* PanelSession::call(const std::string& dest, const std::string& path, const char* iface, const char* method,
                             GVariant* params) {
  // Without NO_AUTO_START, merely asking for a watcher could make the bus start one.
  return g_dbus_connection_call_sync(conn_, dest.c_str(), path.c_str(), iface, method, params, nullptr,
                                     G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, nullptr);
}

std::optional<pid_t> PanelSession::ownerPid(const std::string& name) {
  GVariant* reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "GetConnectionUnixProcessID", g_variant_new("(s)", name.c_str()));
  // The bus answers with an error when nobody owns the name, which arrives here as null.
  if (!reply) return std::nullopt;
  guint32 pid = 0;
  g_variant_get(reply, "(u)", &pid);
  g_variant_unref(reply);
  return static_cast<pid_t>(pid);
}

std::vector<std::string> PanelSession::registeredItems() {
  std::vector<std::string> items;
  GVariant* reply = call("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties",
                         "Get", g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems"));
  if (!reply) return items;
  GVariant* inner = nullptr;
  // Properties.Get wraps its value in a variant. Unpacking "v" gives a new reference, so both
  // inner and reply need an unref.
  g_variant_get(reply, "(v)", &inner);
  if (g_variant_is_of_type(inner, G_VARIANT_TYPE_STRING_ARRAY)) {
    gsize n = 0;
    const gchar** names = g_variant_get_strv(inner, &n);
    // The strings still belong to inner, so they are copied before it is released; g_free() frees
    // only the array of pointers.
    items.assign(names, names + n);
    g_free(names);
  }
  g_variant_unref(inner);
  g_variant_unref(reply);
  return items;
}

std::optional<ItemAddress> PanelSession::item() {
  std::vector<std::string> items = registeredItems();
  // Two items at once, say an old one not yet dropped beside its successor, count as none, because
  // either could be meant.
  if (items.size() != 1) return std::nullopt;
  // "BUSNAME/PATH", or the bus name alone at the usual path.
  const std::size_t slash = items[0].find('/');
  // ":1.42" gives the path "/StatusNotifierItem", while ":1.42/org/Item" splits into ":1.42" and
  // "/org/Item", the slash staying with the path.
  if (slash == std::string::npos) return ItemAddress{items[0], "/StatusNotifierItem"};
  return ItemAddress{items[0].substr(0, slash), items[0].substr(slash)};
}

// Takes two calls: the item names the object path of its menu, and that object then returns the
// layout. An empty string stands for a failure at either step, an empty menu or an entry without a
// label.
std::string PanelSession::statusLine(const ItemAddress& at) {
  GVariant* menu = call(at.service, at.path, "org.freedesktop.DBus.Properties", "Get",
                        g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"));
  if (!menu) return "";
  GVariant* inner = nullptr;
  g_variant_get(menu, "(v)", &inner);
  std::string menuPath = g_variant_is_of_type(inner, G_VARIANT_TYPE_OBJECT_PATH) ? g_variant_get_string(inner, nullptr) : "";
  g_variant_unref(inner);
  g_variant_unref(menu);
  if (menuPath.empty()) return "";
  // An empty list of property names asks for all of them. In the call below, 0 is the root of the
  // menu and -1 sets no limit to the depth.
  const gchar* none[] = {nullptr};
  GVariant* layout =
      call(at.service, menuPath, "com.canonical.dbusmenu", "GetLayout", g_variant_new("(ii^as)", 0, -1, none));
  if (!layout) return "";
  std::string line;
  // The reply is a revision number followed by the root entry. An entry is a triple of id,
  // properties and children, hence index 1 here, 2 for the children and 1 again for the child's
  // properties.
  GVariant* top = g_variant_get_child_value(layout, 1);
  GVariant* children = g_variant_get_child_value(top, 2);
  if (g_variant_n_children(children) > 0) {
    GVariant* boxed = g_variant_get_child_value(children, 0);
    GVariant* child = g_variant_get_variant(boxed);
    GVariant* props = g_variant_get_child_value(child, 1);
    const gchar* label = nullptr;
    // "&s" only borrows the text from props, so it is copied into line before the unrefs.
    if (g_variant_lookup(props, "label", "&s", &label)) line = label;
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(top);
  g_variant_unref(layout);
  return line;
}

std::string PanelSession::statusLine() {
  std::optional<ItemAddress> at = item();
  return at ? statusLine(*at) : "";
}

std::optional<ToolTip> PanelSession::toolTip() {
  std::optional<ItemAddress> at = item();
  return at ? toolTip(*at) : std::nullopt;
}

std::optional<ToolTip> PanelSession::toolTip(const ItemAddress& at) {
  GVariant* reply = call(at.service, at.path, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.kde.StatusNotifierItem", "ToolTip"));
  if (!reply) return std::nullopt;
  GVariant* inner = nullptr;
  g_variant_get(reply, "(v)", &inner);
  std::optional<ToolTip> tip;
  // The fields are icon name, icon pixmaps, title and text. A value of another type is left
  // unread, as g_variant_get() requires a matching format.
  if (g_variant_is_of_type(inner, G_VARIANT_TYPE("(sa(iiay)ss)"))) {
    const gchar *title = nullptr, *text = nullptr;
    // The null pointers skip the icon name and pixmaps. Title and text are borrowed from inner and
    // copied into the ToolTip before it is released.
    g_variant_get(inner, "(&s@a(iiay)&s&s)", nullptr, nullptr, &title, &text);
    tip = ToolTip{title, text};
  }
  g_variant_unref(inner);
  g_variant_unref(reply);
  return tip;
}

std::optional<Picture> PanelSession::picture() {
  if (!wayland()) return x_->picture();
  const std::string file = root_.file("screen.ppm");
  Process grim("/usr/bin/grim", {"-t", "ppm", file},
               {{"XDG_RUNTIME_DIR", sway_->runtimeDir()}, {"WAYLAND_DISPLAY", sway_->display()}});
  // A run that has not ended within 10 s yields no exit code, and an empty optional also differs
  // from 0, so it counts as a failure.
  if (grim.wait(10s) != 0) return std::nullopt;
  return parsePpm(readText(file));
}

void PanelSession::keepPicture(const std::string& name, const Picture& p) const {
  // Binary PPM: a text header, then three bytes a pixel, the layout that picture() asks of grim.
  std::ofstream out(logs_ + "/" + name + ".ppm", std::ios::binary);
  out << "P6\n" << p.width << " " << p.height << "\n255\n";
  for (const Rgb& c : p.pixels) out << char(c.r) << char(c.g) << char(c.b);
}

bool PanelSession::click(int x, int y, int button) {
  // X gets the button number as it is; on Wayland 3 becomes a right click and any other number a
  // left one.
  if (!wayland()) return x_->click(x, y, button);
  // The pointer stays where it was put until the next click's own.
  Process pointer(kBin + "/mv-wl-pointer",
                  {"move", std::to_string(x), std::to_string(y), "click", button == 3 ? "right" : "left"},
                  {{"XDG_RUNTIME_DIR", sway_->runtimeDir()}, {"WAYLAND_DISPLAY", sway_->display()},
                   {"MV_WL_POINTER_SOCKET", std::nullopt}});
  return pointer.wait(10s) == 0;
}

bool PanelSession::closeMenu() {
  if (!menuShown()) return true;
  // Escape where the menu takes the keyboard (X), else a click on the
  // bar's empty left end, away from the menu.
  if (!wayland()) {
    x_->key("Escape");
    if (eventually([&] { return !menuShown(); }, 1s)) return true;
  }
  // At x=4, y=16 the click lands on the bar itself, halfway down its 32 rows.
  click(4, kBarHeight / 2, 1);
  return eventually([&] { return !menuShown(); }, 3s);
}

std::optional<Area> PanelSession::menuShown() {
  // The item's menu: its entries need far more than the 100 pixels that a
  // line of tooltip takes, and its long status line more width than the
  // panels' own menus (Xfce's, LXQt's) have.
  constexpr int kMenuHeight = 100, kMenuWidth = 360;
  // Both branches need a fresh picture, because a menu counts only once it has been painted.
  std::optional<Picture> now = picture();
  if (!now) return std::nullopt;
  if (!wayland()) {
    // Mapped and drawn: what it covers has changed.
    for (const Area& a : x_->popups()) {
      // A pop-up of 300x40 fails on size. One of 400x260 passes only if its area already differs
      // from the empty screen, so a window mapped but not yet drawn is passed over.
      if (a.height >= kMenuHeight && a.width >= kMenuWidth && !changedArea(emptyPanel_, *now, a).empty()) return a;
    }
    return std::nullopt;
  }
  // A Wayland client's pop-ups are not listed anywhere outside it: the menu
  // is what changed below the bar.
  Area changed = changedArea(emptyPanel_, *now, {0, kBarHeight, now->width, now->height - kBarHeight});
  // One rectangle encloses all that changed, so anything else drawn below the bar would widen it.
  if (changed.height >= kMenuHeight && changed.width >= kMenuWidth) return changed;
  return std::nullopt;
}

}  // namespace mvtest
