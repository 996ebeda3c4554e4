#include "gnome_tools.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <thread>

namespace e2e::gnome {

namespace {

json parsed(const std::string& text) { return json::parse(text, nullptr, false); }

int intOf(const json& v) { return v.is_number() ? static_cast<int>(std::lround(v.get<double>())) : 0; }

std::string textOf(const json& v) { return v.is_string() ? v.get<std::string>() : ""; }

// The first status item the AppIndicator extension put in the top bar, as a
// script expression (its keys in the panel's status area begin so).
constexpr char kItem[] =
    "Object.entries(Main.panel.statusArea).filter(([k]) => k.startsWith('appindicator')).map(([, b]) => b)";

}  // namespace

json shell(const std::string& script) {
  Ran r = run({"busctl", "--user", "--json=short", "call", "org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell",
               "Eval", "s", script},
              10s);
  if (r.status != 0) return json();
  json answer = parsed(r.out);
  // (success, the value as JSON text)
  if (!answer.is_object() || !answer["data"].is_array() || answer["data"].size() != 2) return json();
  if (answer["data"][0] != true) return json();
  return parsed(textOf(answer["data"][1]));
}

std::vector<Window> windows() {
  const json all = shell(
      "global.get_window_actors().map(a => { const w = a.meta_window, f = w.get_frame_rect(), "
      "b = w.get_buffer_rect(); return {title: w.get_title() || '', wmClass: w.get_wm_class() || '', "
      "x11: w.get_client_type() === 1, minimized: w.minimized, "
      "inTaskbar: !w.is_override_redirect() && !w.is_skip_taskbar(), "
      "x: f.x, y: f.y, width: f.width, height: f.height, bx: b.x, by: b.y}; })");
  std::vector<Window> out;
  if (!all.is_array()) return out;
  for (const json& w : all) {
    Window v;
    v.title = textOf(w["title"]);
    v.wmClass = textOf(w["wmClass"]);
    v.x11 = w["x11"] == true;
    v.minimized = w["minimized"] == true;
    v.inTaskbar = w["inTaskbar"] == true;
    v.x = intOf(w["x"]);
    v.y = intOf(w["y"]);
    v.width = intOf(w["width"]);
    v.height = intOf(w["height"]);
    v.bufferX = intOf(w["bx"]);
    v.bufferY = intOf(w["by"]);
    out.push_back(v);
  }
  return out;
}

std::vector<Window> windowsTitled(const std::string& pattern) {
  const std::regex re(pattern);
  std::vector<Window> out;
  for (const Window& w : windows()) {
    if (!w.minimized && std::regex_search(w.title, re)) out.push_back(w);
  }
  return out;
}

std::optional<Window> waitForWindow(const std::string& pattern, std::chrono::milliseconds limit) {
  std::vector<Window> found;
  waitUntil(
      [&] {
        found = windowsTitled(pattern);
        return !found.empty();
      },
      limit);
  if (found.empty()) return std::nullopt;
  return found.front();
}

bool input(const std::vector<std::string>& steps) {
  const char* socket = std::getenv("MV_MUTTER_INPUT_SOCKET");
  if (!socket) return false;
  std::vector<std::string> command{"python3", MV_TOOLS_DIR "/mutter-input.py", socket};
  command.insert(command.end(), steps.begin(), steps.end());
  return run(command, 60s).status == 0;
}

bool clickAt(int x, int y, const std::string& button) {
  // Onto the place in two steps, as a hand moves: a toolkit that tracks the
  // pointer sees it arrive before the press.
  return input({"move", std::to_string(x - 8), std::to_string(y - 4), "sleep", "100", "move", std::to_string(x),
                std::to_string(y), "sleep", "150", "press", button, "sleep", "100", "release", button});
}

void picture(const std::string& name) {
  run({"busctl", "--user", "call", "org.gnome.Shell", "/org/gnome/Shell/Screenshot", "org.gnome.Shell.Screenshot",
       "Screenshot", "bbs", "false", "false", artifacts() + "/" + name + ".png"},
      20s);
}

std::vector<TopBarItem> statusItems() {
  // The extension's icon actor keeps the item it shows; the drawing itself
  // is a child with image content once the icon was found and loaded.
  const json all = shell(std::string(kItem) +
                         ".map(b => { const [x, y] = b.get_transformed_position(), "
                         "[w, h] = b.get_transformed_size(); let i = null; "
                         "const walk = a => { if (a._indicator && a._iconCache) i = a; a.get_children().forEach(walk); }; "
                         "walk(b); const shown = i && i._indicator.icon ? i._indicator.icon : {}; "
                         "return {x, y, width: w, height: h, icon: String(shown.name || ''), name: b.accessible_name || '', "
                         "status: i ? String(i._indicator.status || '') : '', "
                         "loaded: !!i && i.get_children().some(c => c.content && c.width > 0)}; })");
  std::vector<TopBarItem> out;
  if (!all.is_array()) return out;
  for (const json& b : all) {
    TopBarItem item;
    item.x = intOf(b["x"]);
    item.y = intOf(b["y"]);
    item.width = intOf(b["width"]);
    item.height = intOf(b["height"]);
    item.icon = textOf(b["icon"]);
    item.iconLoaded = b["loaded"] == true;
    item.name = textOf(b["name"]);
    item.status = textOf(b["status"]);
    out.push_back(item);
  }
  return out;
}

bool openTopBarMenu(const std::string& button) {
  std::vector<TopBarItem> items = statusItems();
  if (items.size() != 1) return false;
  const TopBarItem& item = items.front();
  if (!clickAt(item.x + item.width / 2, item.y + item.height / 2, button)) return false;
  if (!waitUntil([&] { return shell(std::string(kItem) + "[0].menu.isOpen") == true; }, 5s)) return false;
  std::this_thread::sleep_for(400ms);  // its opening slide
  return true;
}

bool closeTopBarMenu() {
  if (!input({"tap", "escape"})) return false;
  return waitUntil([&] { return shell(std::string(kItem) + "[0].menu.isOpen") == false; }, 5s);
}

bool setIndicatorsOn(bool on) {
  const std::string call = on ? "enableExtension" : "disableExtension";
  return shell("Main.extensionManager." + call + "('ubuntu-appindicators@ubuntu.com')") == true;
}

bool chooseInTopBar(const std::string& label, const std::string& pictureName) {
  if (!openTopBarMenu()) return false;
  const std::string menu = std::string(kItem) + "[0].menu";
  if (!pictureName.empty()) picture(pictureName);
  // The item's box on the screen, once the menu has settled.
  const json found = shell(menu + "._getMenuItems().filter(i => i.label && i.label.text === " + json(label).dump() +
                           " && i.visible && i.reactive).map(i => { const [x, y] = i.get_transformed_position(), "
                           "[w, h] = i.get_transformed_size(); return {x, y, w, h}; })");
  if (!found.is_array() || found.size() != 1) return false;
  const json& box = found[0];
  return clickAt(intOf(box["x"]) + intOf(box["w"]) / 2, intOf(box["y"]) + intOf(box["h"]) / 2);
}

bool clickButton(const std::string& windowTitle, const std::string& label) {
  const std::string pattern =
      "^" + std::regex_replace(windowTitle, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") + "$";
  // GNOME opens a new window behind the focused one (its focus-stealing
  // guard): the person brings it to the front first, as from the overview.
  shell("global.get_window_actors().map(a => a.meta_window).filter(w => w.get_title() === " + json(windowTitle).dump() +
        ").forEach(w => w.activate(global.get_current_time()))");
  // A window the Shell has only just taken in has no size yet.
  std::vector<Window> shown;
  waitUntil(
      [&] {
        shown = windowsTitled(pattern);
        return !shown.empty() && shown.front().width > 0 && shown.front().height > 0;
      },
      10s);
  if (shown.empty()) return false;
  std::this_thread::sleep_for(300ms);
  const Window& w = shown.front();
  // GTK places a widget from its window's frame: the client-drawn shadow
  // lies outside it.
  std::optional<std::pair<int, int>> centre;
  auto inside = [&] { return centre && centre->first >= 0 && centre->second >= 0 && centre->first < w.width &&
                             centre->second < w.height; };
  // A new window joins the accessibility bus a moment after it shows; each
  // look is a fresh process (see atspi-button.py).
  Ran r;
  waitUntil(
      [&] {
        r = run({"python3", MV_TOOLS_DIR "/atspi-button.py", windowTitle, label}, 10s);
        int x = -1, y = -1;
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

json notifications() {
  return shell(
      "Main.messageTray.getSources().flatMap(s => s.notifications.map(n => "
      "({title: n.title || '', body: n.body || '', source: s.title || ''})))");
}

}  // namespace e2e::gnome
