/*
 * Drives a Plasma session from outside and reads back what it shows, by running helper processes
 * and taking in their output. Window queries are JavaScript run inside KWin: kwin() picks the
 * answer out of KWin's log, and windows() turns it into records for the filters to search. Icons
 * and buttons are located by Python helpers and compared with the frames KWin reports before a
 * click. A tray menu's rows are placed by arithmetic from the entry list and fixed heights. Keys
 * and clicks go through input(), which needs MV_KWIN_INPUT_SOCKET set.
 */
#include "kde_tools.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "support/temp_dir.h"

namespace e2e::kde {

namespace {

// Malformed text gives a discarded value instead of an exception; it is not an array, so windows()
// reads it as no windows.
json parsed(const std::string& text) { return json::parse(text, nullptr, false); }

int intOf(const json& v) { return v.is_number() ? static_cast<int>(std::lround(v.get<double>())) : 0; }

std::string textOf(const json& v) { return v.is_string() ? v.get<std::string>() : ""; }

std::string envOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

// KWin's log, where a script's print() lands (session.sh turns the
// scripting category on).
std::string kwinLog() { return envOr("MV_E2E_LOGS", "/tmp") + "/kwin.log"; }

std::string busAnswer(const std::vector<std::string>& args) {
  std::vector<std::string> command{"busctl", "--user", "--"};
  command.insert(command.end(), args.begin(), args.end());
  Ran r = run(command, 10s);
  return r.status == 0 ? r.out : "";
}

}  // namespace

json kwin(const std::string& script) {
  static int serial = 0;
  // Process id and counter keep this run's answer apart from older ones still in the log.
  const std::string name = "mv-e2e-" + std::to_string(::getpid()) + "-" + std::to_string(++serial);
  // The closing space keeps the marker of run 1 from matching that of run 12.
  const std::string marker = "MVJS " + name + " ";
  const std::string file = home() + "/" + name + ".js";
  {
    // The script stands after a return, so it must be one expression. The inner scope closes the
    // file, so that KWin loads it whole.
    std::ofstream out(file);
    // One line of output, found by its marker among KWin's own.
    out << "(function () { let v; try { v = (function () { return " << script
        << "; })(); } catch (e) { v = {mvError: String(e)}; } print(" << json(marker).dump()
        << " + JSON.stringify(v === undefined ? null : v)); })();\n";
  }
  json result;
  std::string loaded = busAnswer({"call", "org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "loadScript", "ss",
                                  file, name});
  int id = -1;
  // A reply of "i 3" makes the script object /Scripting/Script3; a negative id is taken as not
  // loaded.
  if (std::sscanf(loaded.c_str(), "i %d", &id) == 1 && id >= 0) {
    busAnswer({"call", "org.kde.KWin", "/Scripting/Script" + std::to_string(id), "org.kde.kwin.Script", "run"});
    waitUntil(
        [&] {
          const std::string log = mvtest::readText(kwinLog());
          const std::size_t at = log.rfind(marker);
          if (at == std::string::npos) return false;
          const std::size_t end = log.find('\n', at);
          result = parsed(log.substr(at + marker.size(), end == std::string::npos ? std::string::npos
                                                                                  : end - at - marker.size()));
          return true;
        },
        5s);
    busAnswer({"call", "org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "unloadScript", "s", name});
  }
  ::unlink(file.c_str());
  // The wrapper turns a thrown exception into this object, and callers see null as they do when
  // loading or waiting fails.
  if (result.is_object() && result.contains("mvError")) {
    std::fprintf(stderr, "kwin script failed: %s\n", result["mvError"].dump().c_str());
    return json();
  }
  return result;
}

std::vector<Window> windows() {
  // The keys must match those read below: a const json may not be indexed by a missing key, and
  // JSON.stringify drops undefined values, hence the fallbacks to '' and false.
  const json all = kwin(
      "workspace.windowList().map(w => ({title: w.caption || '', wmClass: String(w.resourceClass || ''), "
      "layer: w.layer, minimized: !!w.minimized, inTaskbar: !w.skipTaskbar && !w.skipSwitcher, "
      "normal: !!w.normalWindow || !!w.dialog, notification: !!w.notification || !!w.criticalNotification, "
      "popup: !!w.popupWindow, "
      "x: w.frameGeometry.x, y: w.frameGeometry.y, width: w.frameGeometry.width, "
      "height: w.frameGeometry.height}))");
  std::vector<Window> out;
  if (!all.is_array()) return out;
  for (const json& w : all) {
    Window v;
    v.title = textOf(w["title"]);
    v.wmClass = textOf(w["wmClass"]);
    v.layer = intOf(w["layer"]);
    v.minimized = w["minimized"] == true;
    v.inTaskbar = w["inTaskbar"] == true;
    v.normal = w["normal"] == true;
    v.notification = w["notification"] == true;
    v.popup = w["popup"] == true;
    v.x = intOf(w["x"]);
    v.y = intOf(w["y"]);
    v.width = intOf(w["width"]);
    v.height = intOf(w["height"]);
    out.push_back(v);
  }
  return out;
}

// Minimized windows are left out. The pattern is searched for within the title, so an exact match
// needs ^ and $.
std::vector<Window> windowsTitled(const std::string& pattern) {
  const std::regex re(pattern);
  std::vector<Window> out;
  for (const Window& w : windows()) {
    if (!w.minimized && std::regex_search(w.title, re)) out.push_back(w);
  }
  return out;
}

// Minimized windows count here, unlike in windowsTitled().
std::vector<Window> windowsOfClass(const std::string& pattern) {
  const std::regex re(pattern);
  std::vector<Window> out;
  for (const Window& w : windows()) {
    if (std::regex_search(w.wmClass, re)) out.push_back(w);
  }
  return out;
}

// The wait goes on until the first match has a width, not just until it is listed. At the limit, a
// match still without one is returned all the same.
std::optional<Window> waitForWindow(const std::string& pattern, std::chrono::milliseconds limit) {
  std::vector<Window> found;
  waitUntil(
      [&] {
        found = windowsTitled(pattern);
        return !found.empty() && found.front().width > 0;
      },
      limit);
  if (found.empty()) return std::nullopt;
  return found.front();
}

// The title is compared whole, not as a pattern, and dumped as JSON so that quotes or backslashes
// in it stay inside the script's string. True means the window was found and asked to the front.
bool activate(const std::string& title) {
  return kwin("(() => { const w = workspace.windowList().find(w => w.caption === " + json(title).dump() +
              "); if (w) workspace.activeWindow = w; return !!w; })()") == true;
}

bool input(const std::vector<std::string>& steps) {
  const char* socket = std::getenv("MV_KWIN_INPUT_SOCKET");
  if (!socket) return false;
  std::vector<std::string> command{binDir() + "/mv-kwin-input", socket};
  command.insert(command.end(), steps.begin(), steps.end());
  return run(command, 60s).status == 0;
}

bool clickAt(int x, int y, const std::string& button) {
  // Onto the place in two steps, as a hand moves: a toolkit that tracks the
  // pointer sees it arrive before the press.
  return input({"move", std::to_string(x - 8), std::to_string(y - 4), "sleep", "100", "move", std::to_string(x),
                std::to_string(y), "sleep", "150", "press", button, "sleep", "100", "release", button});
}

// A screenshot that fails goes unreported here. DISPLAY is set for the child alone.
void picture(const std::string& name) {
  run({"env", "DISPLAY=" + envOr("MV_KDE_SCREEN", ":5"), binDir() + "/mv-screenshot", artifacts() + "/" + name + ".png"},
      20s);
}

namespace {

struct Found {
  int x = 0, y = 0, width = 0, height = 0;
  std::string name;
};

// A line "10 20 24 24 My icon" becomes a 24 by 24 box at (10, 20) named "My icon"; a line that
// does not start with four integers is skipped.
std::vector<Found> atspiFind(const std::string& app, const std::string& role, const std::string& pattern) {
  Ran r = run({"python3", MV_TOOLS_DIR "/atspi-find.py", app, role, pattern}, 20s);
  std::vector<Found> out;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    Found f;
    std::istringstream words(line);
    if (!(words >> f.x >> f.y >> f.width >> f.height)) continue;
    std::getline(words >> std::ws, f.name);
    out.push_back(f);
  }
  return out;
}

// Breeze's menus: a frame of 4 pixels around rows of 26, separators of 7.
constexpr int kMenuFrame = 4, kMenuRow = 26, kMenuSeparator = 7;

}  // namespace

std::vector<TrayIcon> trayIcons(const std::string& namePattern) {
  std::vector<TrayIcon> out;
  for (const Found& f : atspiFind("plasmashell", "button", namePattern)) {
    out.push_back({f.x, f.y, f.width, f.height, f.name});
  }
  return out;
}

namespace {

// A popup without height does not count; of several, the last in KWin's list is taken.
std::optional<Window> shownPopup() {
  std::optional<Window> popup;
  // Plasma's tooltips are windows of its own class.
  for (const Window& w : windowsOfClass("^(org\\.kde\\.)?plasmashell$")) {
    if (w.popup && w.height > 0) popup = w;
  }
  return popup;
}

}  // namespace

std::optional<TrayIcon> iconInPanel() {
  std::vector<TrayIcon> icons = trayIcons("^Mirravel");
  // Two matches would leave it open which one to click, so they count as none.
  if (icons.size() != 1) return std::nullopt;
  const TrayIcon& icon = icons.front();
  for (const Window& w : windowsOfClass("^plasmashell$")) {
    // The whole box has to lie inside the panel's frame: an icon at x 1200, 24 wide, needs the
    // panel to reach at least 1224.
    if (w.layer > 0 && !w.popup && icon.x >= w.x && icon.y >= w.y && icon.x + icon.width <= w.x + w.width &&
        icon.y + icon.height <= w.y + w.height) {
      return icon;
    }
  }
  return std::nullopt;
}

namespace {

// Where the row with this label is in the menu window, reading the menu as
// plasmashell got it over the bus row by row; nothing when the window is
// not that menu, or the row is not in it.
std::optional<int> rowCentre(const Window& menu, const std::string& label) {
  std::vector<MenuEntry> entries;
  for (const MenuEntry& e : trayMenu()) {
    // Hidden entries take no room in the menu and would shift the rows below them.
    if (e.visible) entries.push_back(e);
  }
  // With the menu at y 100 and the entries row, separator, row: the first row starts at 104 with
  // its centre at 117, the separator runs from 130 to 137, the second centre is 150, and the
  // height has to be 8 + 52 + 7 = 67.
  int top = menu.y + kMenuFrame, rows = 0, separators = 0;
  std::optional<int> centre;
  for (const MenuEntry& e : entries) {
    if (e.separator) {
      ++separators;
      top += kMenuSeparator;
      continue;
    }
    ++rows;
    if (e.label == label && e.enabled) centre = top + kMenuRow / 2;
    top += kMenuRow;
  }
  // Rows of another height than Breeze's would put the click elsewhere.
  if (!centre || menu.height != 2 * kMenuFrame + rows * kMenuRow + separators * kMenuSeparator) {
    std::fprintf(stderr, "the menu (%d high, %d rows, %d separators) has no row %s\n", menu.height, rows, separators,
                 label.c_str());
    return std::nullopt;
  }
  return centre;
}

}  // namespace

std::optional<Window> openTrayMenu(const std::string& button) {
  std::optional<TrayIcon> icon = iconInPanel();
  if (!icon || !clickAt(icon->x + icon->width / 2, icon->y + icon->height / 2, button)) return std::nullopt;
  std::optional<Window> menu;
  // Any popup of plasmashell's ends the wait, a tooltip too; rowCentre() later tells whether it is
  // the menu.
  waitUntil([&] { return (menu = shownPopup()).has_value(); }, 5s);
  if (menu) std::this_thread::sleep_for(400ms);  // its opening fade
  return menu;
}

bool isTrayMenu(const Window& menu, const std::string& label) { return rowCentre(menu, label).has_value(); }

bool closeTrayPopup() {
  // Escape for a menu; a tooltip goes when the pointer leaves the icon.
  return input({"tap", "escape", "sleep", "100", "move", "640", "300"}) &&
         waitUntil([] { return !shownPopup().has_value(); }, 5s);
}

std::optional<Window> trayTooltip() {
  std::optional<TrayIcon> icon = iconInPanel();
  if (!icon) return std::nullopt;
  const int x = icon->x + icon->width / 2, y = icon->y + icon->height / 2;
  if (!input({"move", std::to_string(x - 30), std::to_string(y - 60), "sleep", "100", "move", std::to_string(x),
              std::to_string(y)})) {
    return std::nullopt;
  }
  std::optional<Window> tip;
  waitUntil([&] { return (tip = shownPopup()).has_value(); }, 5s);
  if (tip) std::this_thread::sleep_for(400ms);  // its fade
  return tip;
}

bool chooseInTray(const std::string& label, const std::string& pictureName) {
  std::optional<Window> menu = openTrayMenu();
  if (!menu) return false;
  if (!pictureName.empty()) picture(pictureName);
  std::optional<int> centre = rowCentre(*menu, label);
  // True means the click was sent, not that the item acted.
  return centre && clickAt(menu->x + menu->width / 3, *centre);
}

std::vector<std::string> plasmaShows(const std::string& role, const std::string& pattern) {
  std::vector<std::string> out;
  for (const Found& f : atspiFind("plasmashell", role, pattern)) out.push_back(f.name);
  return out;
}

bool clickButton(const std::string& windowTitle, const std::string& label) {
  // Escaped and anchored, the title "allow this?" becomes "^allow this\?$", since windowsTitled()
  // takes a pattern; unescaped, the ? would make the s optional.
  const std::string pattern =
      "^" + std::regex_replace(windowTitle, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") + "$";
  activate(windowTitle);
  std::vector<Window> shown;
  waitUntil(
      [&] {
        shown = windowsTitled(pattern);
        return !shown.empty() && shown.front().width > 0 && shown.front().height > 0;
      },
      10s);
  if (shown.empty()) return false;
  std::this_thread::sleep_for(300ms);
  // The frame is read once, so the window must stay in place until the click.
  const Window& w = shown.front();
  // A new window joins the accessibility bus a moment after it shows; each
  // look is a fresh process (see atspi-button.py).
  std::optional<std::pair<int, int>> centre;
  // The helper's coordinates count from the window's corner: in a window 400 wide, x 399 is inside
  // and 400 is not.
  auto inside = [&] {
    return centre && centre->first >= 0 && centre->second >= 0 && centre->first < w.width &&
           centre->second < w.height;
  };
  Ran r;
  waitUntil(
      [&] {
        r = run({"python3", MV_TOOLS_DIR "/atspi-button.py", windowTitle, label}, 10s);
        int x = -1, y = -1;
        // Forget the last look, or a failed one would pass with old coordinates.
        centre.reset();
        if (r.status == 0 && std::sscanf(r.out.c_str(), "%d %d", &x, &y) == 2) centre = std::make_pair(x, y);
        return inside();
      },
      10s);
  if (!inside()) {
    std::fprintf(stderr, "no button %s in %s (%dx%d): %d %s\n", label.c_str(), windowTitle.c_str(), w.width, w.height,
                 r.status, r.out.c_str());
    return false;
  }
  return clickAt(w.x + centre->first, w.y + centre->second);
}

}  // namespace e2e::kde
