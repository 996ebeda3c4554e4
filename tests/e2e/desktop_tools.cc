/*
 * Works the desktop session by starting command-line programs and reading what they print; finding
 * a button's place is the exception, done in-process through AT-SPI. Most helpers go through
 * run(), which turns a program into an exit status and its output, and then through lines(),
 * parsed() or busctl(), which turn that output into values. Failure comes back as an empty, null
 * or false result, so a caller can ask again. waitUntil() does that asking: the session changes a
 * while after a click or a command, and the waiting helpers poll a fresh reading until it fits or
 * time runs out.
 */
#include "desktop_tools.h"

#include <atspi/atspi.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <thread>

#include "support/processes.h"
#include "support/temp_dir.h"

namespace e2e {

namespace {

// A variable that is set but empty counts as unset: HOME="" gives the fallback, just as no HOME
// does.
std::string envOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

// The last argument turns exceptions off. Text that is not JSON gives a discarded value, which is
// neither object nor array, so the callers' type checks turn it away.
json parsed(const std::string& text) { return json::parse(text, nullptr, false); }

// Empty lines are dropped, so the size of the result is a count of matches and empty output gives
// 0.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

// busctl's JSON form of a call's answer or a property: {"type":..., "data":...}.
json busctl(const std::vector<std::string>& args) {
  // "--" ends the options: arguments such as -1 are the method's.
  std::vector<std::string> command{"busctl", "--user", "--json=short", "--"};
  command.insert(command.end(), args.begin(), args.end());
  Ran r = run(command, 10s);
  // A failed call, a timeout and an answer without "data" all end as null, so callers have one
  // case to test before they look at the type.
  if (r.status != 0) return json();
  json answer = parsed(r.out);
  return answer.is_object() && answer.contains("data") ? answer["data"] : json();
}

// The properties arrive as a map from name to {"type", "data"}. A menu may leave out properties
// that have their default value, so an absent "visible" or "enabled" means true, not false.
MenuEntry menuEntry(const json& properties) {
  MenuEntry entry;
  auto text = [&](const char* key) -> std::string {
    return properties.contains(key) && properties[key]["data"].is_string() ? properties[key]["data"].get<std::string>()
                                                                           : "";
  };
  auto flag = [&](const char* key, bool fallback) {
    return properties.contains(key) && properties[key]["data"].is_boolean() ? properties[key]["data"].get<bool>()
                                                                            : fallback;
  };
  entry.label = text("label");
  entry.separator = text("type") == "separator";
  entry.visible = flag("visible", true);
  entry.enabled = flag("enabled", true);
  if (text("toggle-type") == "checkmark") {
    // A check mark whose state is not given reads 0, which keeps -1 for entries without a check
    // mark.
    entry.toggleState = properties.contains("toggle-state") ? properties["toggle-state"]["data"].get<int>() : 0;
  }
  return entry;
}

// xdotool prints the width first, as in "1920 1080", and the extraction stops at the space. Output
// with no number leaves 0.
int screenWidth() {
  int width = 0;
  std::istringstream(run({"xdotool", "getdisplaygeometry"}).out) >> width;
  return width;
}

// The session's panel is one bar along the top, its notification area at
// the right end; its height is the size set in tools/e2e/xfce4-panel.xml.
constexpr int kPanelSize = 32;

// The items registered with the panel's StatusNotifierWatcher.
json registeredItemNames() {
  return busctl({"get-property", "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                 "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems"});
}

}  // namespace

// env does the PATH lookup, so command[0] can be a bare name or a full path. A program that cannot
// be found shows up as env's own non-zero status, which callers handle like any other failure.
Ran run(const std::vector<std::string>& command, std::chrono::milliseconds limit) {
  mvtest::Process p("/usr/bin/env", command, {});
  std::optional<int> status = p.wait(limit);
  return {status.value_or(-1), p.output()};
}

std::string artifacts() { return envOr("MV_E2E_ARTIFACTS", "/tmp"); }
std::string binDir() { return envOr("MV_E2E_BIN", "/usr/bin"); }
std::string home() { return envOr("HOME", "/nonexistent"); }
std::string hubState() { return home() + "/.mirravel"; }

bool hubCtl(const std::vector<std::string>& args) { return mvtest::devhubCtl(binDir(), hubState(), args) == 0; }

json hubStatus() {
  // After a failed command the result is null, and a non-const null can still be indexed by key:
  // hubStatus()["voice"]["lastReport"] then yields null instead of throwing.
  Ran r = run({binDir() + "/mirravel-devhub", "ctl", "--state", hubState(), "status"}, 10s);
  return r.status == 0 ? parsed(r.out) : json();
}

// Returns 0 both for an empty list and when no watcher answers, so 0 alone does not tell the two
// apart.
int registeredItems() {
  json items = registeredItemNames();
  return items.is_array() ? static_cast<int>(items.size()) : 0;
}

namespace {

// A property of the companion's item, asked of the item itself.
json itemProperty(const std::string& property) {
  // For a method call, "data" is the list of output arguments, so the bus names are in names[0].
  // For a property, "data" is the value itself.
  const json names = busctl({"call", "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames"});
  if (!names.is_array() || names.empty() || !names[0].is_array()) return json();
  for (const json& name : names[0]) {
    // rfind with position 0 can match at the start alone, which makes this a prefix test. Unique
    // names such as ":1.42" are passed over.
    if (!name.is_string() || name.get<std::string>().rfind("org.kde.StatusNotifierItem-", 0) != 0) continue;
    json value = busctl({"get-property", name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", property});
    // A name that does not answer for this property gives null, and the search goes on to the next
    // one.
    if (!value.is_null()) return value;
  }
  return json();
}

}  // namespace

std::string itemTitle() {
  const json title = itemProperty("Title");
  return title.is_string() ? title.get<std::string>() : "";
}

std::optional<ToolTip> itemToolTip() {
  // (icon name, pixmaps, title, text)
  const json tip = itemProperty("ToolTip");
  // The shape is checked in full before indexing, so a missing item and an answer of another form
  // both give nullopt.
  if (!tip.is_array() || tip.size() != 4 || !tip[2].is_string() || !tip[3].is_string()) return std::nullopt;
  return ToolTip{tip[2], tip[3]};
}

std::vector<MenuEntry> trayMenu() {
  json items = registeredItemNames();
  // With two or more items nothing says which one is meant, so the menu is reported as empty
  // rather than taken from the first.
  if (!items.is_array() || items.size() != 1 || !items[0].is_string()) return {};
  // An item registers as "BUSNAME/PATH", or as a bus name alone at the usual
  // path; GNOME's AppIndicator extension lists it as "BUSNAME@/PATH".
  std::string item = items[0];
  // ":1.42@/org/Item" splits into service ":1.42@", which then loses its "@", and path
  // "/org/Item". "org.example.App" has no slash: substr(0, npos) keeps the whole name and the
  // usual path is used.
  std::size_t slash = item.find('/');
  std::string service = item.substr(0, slash);
  if (!service.empty() && service.back() == '@') service.pop_back();
  std::string path = slash == std::string::npos ? "/StatusNotifierItem" : item.substr(slash);
  json menu = busctl({"get-property", service, path, "org.kde.StatusNotifierItem", "Menu"});
  if (!menu.is_string()) return {};
  // The arguments are parent 0, the root; depth -1, all levels; and an array of length 0 for the
  // property names, which asks for all properties.
  json layout = busctl({"call", service, menu.get<std::string>(), "com.canonical.dbusmenu", "GetLayout", "iias",
                        "0", "-1", "0"});
  // (revision, (id, properties, [children as variants]))
  if (!layout.is_array() || layout.size() != 2 || !layout[1].is_array() || layout[1].size() != 3) return {};
  std::vector<MenuEntry> entries;
  // Children are variants, so the (id, properties, children) triple sits under "data". This loop
  // takes the root's direct children and does not go down into submenus.
  for (const json& child : layout[1][2]) {
    const json& data = child["data"];
    if (data.is_array() && data.size() == 3) entries.push_back(menuEntry(data[1]));
  }
  return entries;
}

// Reads the menu anew on each call and returns the first entry with exactly this label, hidden and
// disabled ones included.
std::optional<MenuEntry> trayEntry(const std::string& label) {
  for (const MenuEntry& entry : trayMenu()) {
    if (entry.label == label) return entry;
  }
  return std::nullopt;
}

std::string statusLine() {
  std::vector<MenuEntry> menu = trayMenu();
  return menu.empty() ? "" : menu.front().label;
}

// The path through the menu is worked out from the bus before the menu is opened. A label that is
// missing, or that belongs to a hidden or disabled entry, returns false without a click.
bool chooseInTray(const std::string& label, const std::string& pictureName) {
  // Keyboard navigation passes over separators, hidden and disabled items.
  int downs = 0;
  bool found = false;
  for (const MenuEntry& entry : trayMenu()) {
    if (entry.separator || !entry.visible || !entry.enabled) continue;
    // The first Down selects the first selectable entry, so the count includes the target. With a
    // disabled status line, a separator, "Open" and "Quit", choosing "Quit" takes 2 presses.
    ++downs;
    if (entry.label == label) {
      found = true;
      break;
    }
  }
  if (!found) return false;
  // Must be counted before the click, since the open menu is recognised by the count going up.
  std::size_t before = windowsTitled("").size();
  // Aims at the middle of the panel's last square: on a screen 1920 wide that is x = 1920 - 16 =
  // 1904, y = 16.
  run({"xdotool", "mousemove", std::to_string(screenWidth() - kPanelSize / 2), std::to_string(kPanelSize / 2),
       "click", "1"});
  // The open menu is one more window on the screen.
  if (!waitUntil([&] { return windowsTitled("").size() > before; }, 5s)) return false;
  // The window can be counted before the menu has drawn itself and taken the keyboard, so the
  // picture and the keys come after a pause.
  std::this_thread::sleep_for(300ms);
  if (!pictureName.empty()) picture(pictureName);
  std::vector<std::string> keys{"xdotool", "key", "--delay", "80"};
  for (int i = 0; i < downs; ++i) keys.push_back("Down");
  keys.push_back("Return");
  // True means that the keys were sent. Whether the entry did its work is for the caller to check.
  return run(keys).status == 0;
}

std::vector<std::string> windowsTitled(const std::string& pattern) {
  // An empty pattern becomes ".", which matches a title of at least one character. The exit status
  // is not looked at, because no match is simply no lines.
  return lines(run({"xdotool", "search", "--onlyvisible", "--name", pattern.empty() ? "." : pattern}).out);
}

std::optional<std::string> waitForWindow(const std::string& pattern, std::chrono::milliseconds limit) {
  std::vector<std::string> found;
  // The lambda leaves its last search in found, so that list, not waitUntil's answer, decides the
  // result. If several windows match, the first id xdotool printed is returned.
  waitUntil(
      [&] {
        found = windowsTitled(pattern);
        return !found.empty();
      },
      limit);
  if (found.empty()) return std::nullopt;
  return found.front();
}

namespace {

// The name is a newly allocated string that the caller must free. A failed query gives null, which
// becomes "" here and which g_free accepts.
std::string nameOf(AtspiAccessible* node) {
  gchar* name = atspi_accessible_get_name(node, nullptr);
  std::string text = name ? name : "";
  g_free(name);
  return text;
}

// The centre of the first push button called label at or under node.
std::optional<std::pair<int, int>> buttonUnder(AtspiAccessible* node, const std::string& label, int depth,
                                               AtspiCoordType coords) {
  // The node itself is tested before its children, so the search is depth-first and stops at the
  // first match. The label must be equal, not merely contained.
  if (atspi_accessible_get_role(node, nullptr) == ATSPI_ROLE_PUSH_BUTTON && nameOf(node) == label) {
    AtspiComponent* component = atspi_accessible_get_component_iface(node);
    if (!component) return std::nullopt;
    AtspiRect* box = atspi_component_get_extents(component, coords, nullptr);
    g_object_unref(component);
    if (!box) return std::nullopt;
    // A box at x 100, y 200, 80 wide and 30 high gives (140, 215).
    std::pair<int, int> centre{box->x + box->width / 2, box->y + box->height / 2};
    g_free(box);
    return centre;
  }
  // Bounds the recursion: buttonCentre starts with 12, so nodes up to twelve levels below the
  // window are looked at.
  if (depth == 0) return std::nullopt;
  std::optional<std::pair<int, int>> found;
  const int children = atspi_accessible_get_child_count(node, nullptr);
  for (int i = 0; i < children && !found; ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr);
    if (!child) continue;
    found = buttonUnder(child, label, depth - 1, coords);
    // The child was returned with a reference of its own, which is dropped here whether or not the
    // button was found.
    g_object_unref(child);
  }
  return found;
}

}  // namespace

std::optional<std::pair<int, int>> buttonCentre(const std::string& windowTitle, const std::string& label,
                                                bool inWindow) {
  const AtspiCoordType coords = inWindow ? ATSPI_COORD_TYPE_WINDOW : ATSPI_COORD_TYPE_SCREEN;
  // Being static, this runs atspi_init once per process and remembers the outcome. The test is >=
  // 0 because 1 means it was already initialised.
  static const bool ready = atspi_init() >= 0;
  if (!ready) return std::nullopt;
  AtspiAccessible* desktop = atspi_get_desktop(0);
  std::optional<std::pair<int, int>> found;
  const int apps = atspi_accessible_get_child_count(desktop, nullptr);
  // The accessibility tree goes from desktop to applications to windows. A count that fails is -1,
  // so the loop does not run and the result stays empty.
  for (int a = 0; a < apps && !found; ++a) {
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, a, nullptr);
    if (!app) continue;
    const int windows = atspi_accessible_get_child_count(app, nullptr);
    for (int w = 0; w < windows && !found; ++w) {
      AtspiAccessible* window = atspi_accessible_get_child_at_index(app, w, nullptr);
      if (!window) continue;
      // The title is compared for equality, unlike the regular expressions of windowsTitled. If a
      // window with this title lacks the button, the search goes on to the next window.
      if (nameOf(window) == windowTitle) found = buttonUnder(window, label, 12, coords);
      g_object_unref(window);
    }
    g_object_unref(app);
  }
  g_object_unref(desktop);
  return found;
}

bool clickButton(const std::string& windowTitle, const std::string& label) {
  std::optional<std::pair<int, int>> centre;
  // A new window joins the accessibility bus a moment after it shows.
  waitUntil([&] { return (centre = buttonCentre(windowTitle, label)).has_value(); }, 10s);
  if (!centre) return false;
  // Moving and clicking in one xdotool command keeps them in order. The result says that the click
  // was sent, not that the button reacted.
  return run({"xdotool", "mousemove", std::to_string(centre->first), std::to_string(centre->second), "click",
              "1"})
             .status == 0;
}

// The result of the picture program is dropped, so a picture that cannot be taken does not fail a
// test.
void picture(const std::string& name, const std::string& window) {
  // The Wayland session has no X server to read: the compositor draws the picture.
  if (window.empty() && envOr("MV_E2E_DESKTOP", "") == "wayland") {
    run({"grim", artifacts() + "/" + name + ".png"});
    return;
  }
  std::vector<std::string> command{binDir() + "/mv-screenshot", artifacts() + "/" + name + ".png"};
  if (!window.empty()) {
    command.push_back("--window");
    command.push_back(window);
  }
  run(command);
}

json notificationsShown() {
  // Changes the session as well as reading it: notifications still on screen are closed, and the
  // pause gives dunst time to move them to its history.
  run({"dunstctl", "close-all"});
  std::this_thread::sleep_for(200ms);
  json history = parsed(run({"dunstctl", "history"}).out);
  json shown = json::array();
  if (!history.is_object() || !history["data"].is_array() || history["data"].empty()) return shown;
  // dunst wraps the history in an outer list, so the notifications are in data[0], and their
  // fields are again {"type", "data"} pairs.
  for (const json& n : history["data"][0]) {
    shown.push_back({{"summary", n["summary"]["data"]}, {"body", n["body"]["data"]}, {"appname", n["appname"]["data"]}});
  }
  return shown;
}

// The file's path is passed as $0 of the inline script and quoted there, so neither the path nor
// the text is read as shell code.
bool copyToClipboard(const std::string& text) {
  const std::string file = artifacts() + "/logs/clipboard.txt";
  mvtest::writeText(file, text);
  // xclip stays behind to serve the clipboard; its output must not hold us.
  return run({"sh", "-c", "xclip -selection clipboard -i \"$0\" >/dev/null 2>&1", file}).status == 0;
}

// The pattern wants the program at the very start, with or without a folder, followed by a space
// or the end. "/usr/bin/mirravel-desktop --x" counts; "sh -c mirravel-desktop" and
// "mirravel-desktop-x" do not.
int companions() {
  // By command line: the process name is cut at 15 characters, and an
  // ended child waiting to be reaped has none.
  return static_cast<int>(
      lines(run({"pgrep", "-u", std::to_string(::getuid()), "-f", "^([^ ]*/)?mirravel-desktop( |$)"}).out).size());
}

std::vector<json> pageReports() {
  std::vector<json> reports;
  // The whole file is read again on each call, one JSON value to a line. A line that does not
  // parse, such as one still being written, is skipped.
  for (const std::string& line : lines(mvtest::readText(hubState() + "/page.jsonl"))) {
    json entry = parsed(line);
    if (entry.is_object() && entry["seen"].is_object()) reports.push_back(entry["seen"]);
  }
  return reports;
}

// The companion's log in its state folder (XDG_STATE_HOME counts only when absolute).
std::string companionLog() {
  std::string stateHome = envOr("XDG_STATE_HOME", "");
  if (stateHome.empty() || stateHome.front() != '/') stateHome = home() + "/.local/state";
  return mvtest::readText(stateHome + "/mirravel/menubar.log");
}

bool statusLineBecomes(const std::string& line, std::chrono::milliseconds limit) {
  return waitUntil([&] { return statusLine() == line; }, limit);
}

// Looks at the newest report alone: a state that came and went between two polls is missed. The
// check is not called while there are no reports.
bool pageShows(const std::function<bool(const json&)>& check, std::chrono::milliseconds limit) {
  return waitUntil(
      [&] {
        std::vector<json> reports = pageReports();
        return !reports.empty() && check(reports.back());
      },
      limit);
}

// This is the list in the newest report, not a sum over all of them, so it can shrink when a new
// page starts reporting. It is an array in any case, so size() can be taken at once.
json recordingsHeard() {
  std::vector<json> reports = pageReports();
  if (reports.empty() || !reports.back()["recordings"].is_array()) return json::array();
  return reports.back()["recordings"];
}

void expectSpeechFor2s(const json& heard) {
  // A failed ASSERT leaves this function, so the lines below index an object; the calling test
  // itself carries on.
  ASSERT_TRUE(heard.is_object()) << "the page reported no recording: " << recordingsHeard();
  EXPECT_TRUE(heard["error"].is_null()) << heard;
  // The bounds sit around a hold of 2000 ms: up to 100 ms may be lost and up to 800 ms added.
  EXPECT_GE(heard["durationMs"].get<int>(), 1900) << heard;
  EXPECT_LE(heard["durationMs"].get<int>(), 2800) << heard;
  EXPECT_GT(heard["level"].get<double>(), 0.01) << heard;
  EXPECT_TRUE(heard["firstSpeechMs"].is_number()) << heard;
}

// The returned pointer owns the player, so callers keep it in a scope that covers their holds.
// Without MV_E2E_SPEECH it is null and nothing plays.
std::unique_ptr<mvtest::Process> speak() {
  const char* speech = std::getenv("MV_E2E_SPEECH");
  if (!speech) return nullptr;
  auto player = std::make_unique<mvtest::Process>(
      "/usr/bin/paplay", std::vector<std::string>{"--latency-msec=10", "-d", "micfeed", speech}, mvtest::EnvChanges{});
  // Gives the player time to start, so that speech is already flowing when the caller begins to
  // record.
  std::this_thread::sleep_for(300ms);
  return player;
}

// The condition is tested before the clock, so it runs at least once even with a limit of 0. The
// wait can overrun by one pause and one run of the condition, since neither is cut short.
bool waitUntil(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (cond()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(250ms);
  }
}

}  // namespace e2e
