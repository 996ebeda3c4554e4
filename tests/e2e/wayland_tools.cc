/*
 * Drives the Wayland session from outside and observes it by running command-line programs and
 * reading what they print or write. Window queries flatten sway's tree into a list of View, while
 * picture queries load a capture as raw pixels and find things in it by colour. chooseInWaybar and
 * clickButton join the two sides: they work out a place on the screen and hand it to pointer(). No
 * state is held in memory between calls, so every answer is a new snapshot. Captures do share one
 * file, so two calls of screen() must not overlap.
 */
#include "wayland_tools.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <regex>
#include <thread>

#include "support/temp_dir.h"

namespace e2e::wl {

namespace {

// Malformed text gives a discarded value instead of an exception; it fails is_object() and
// is_array(), so the callers' type checks also cover bad output.
json parsed(const std::string& text) { return json::parse(text, nullptr, false); }

int intOf(const json& v) { return v.is_number() ? v.get<int>() : 0; }

// Walks depth first, a parent before its children and tiled children before floating ones. A node
// with a "shell" string counts as a window; the rest are only passed through.
void collect(const json& node, std::vector<View>& out) {
  if (!node.is_object()) return;
  if (node.contains("shell") && node["shell"].is_string()) {
    View v;
    v.title = node["name"].is_string() ? node["name"].get<std::string>() : "";
    v.appId = node["app_id"].is_string() ? node["app_id"].get<std::string>() : "";
    v.shell = node["shell"];
    v.visible = node["visible"].is_boolean() && node["visible"].get<bool>();
    v.focused = node["focused"].is_boolean() && node["focused"].get<bool>();
    // With rect.x 100, window_rect.x 2 and geometry.x 26, surfaceX is 76, so the client's own x of
    // 26 lands on 102, where the window's visible part begins.
    const json &rect = node["rect"], &inner = node["window_rect"], &geometry = node["geometry"];
    // rect: the window with its border on the screen; window_rect: the
    // window inside it; geometry: the window's place on its own surface
    // (after a client-drawn shadow).
    v.surfaceX = intOf(rect["x"]) + intOf(inner["x"]) - intOf(geometry["x"]);
    v.surfaceY = intOf(rect["y"]) + intOf(inner["y"]) - intOf(geometry["y"]);
    v.width = intOf(inner["width"]);
    v.height = intOf(inner["height"]);
    out.push_back(v);
  }
  for (const char* children : {"nodes", "floating_nodes"}) {
    if (node.contains(children) && node[children].is_array()) {
      for (const json& child : node[children]) collect(child, out);
    }
  }
}

}  // namespace

std::vector<View> views() {
  std::vector<View> out;
  collect(parsed(run({"swaymsg", "-r", "-t", "get_tree"}, 10s).out), out);
  return out;
}

// The pattern may match anywhere in the title unless it is anchored. A malformed pattern throws
// std::regex_error.
std::vector<View> viewsTitled(const std::string& pattern) {
  const std::regex re(pattern);
  std::vector<View> out;
  for (const View& v : views()) {
    if (v.visible && std::regex_search(v.title, re)) out.push_back(v);
  }
  return out;
}

// The last poll leaves its result in found, so that decides the outcome; of several matches, the
// first in tree order is returned.
std::optional<View> waitForView(const std::string& pattern, std::chrono::milliseconds limit) {
  std::vector<View> found;
  waitUntil(
      [&] {
        found = viewsTitled(pattern);
        return !found.empty();
      },
      limit);
  if (found.empty()) return std::nullopt;
  return found.front();
}

bool pointer(const std::vector<std::string>& steps) {
  std::vector<std::string> command{binDir() + "/mv-wl-pointer"};
  command.insert(command.end(), steps.begin(), steps.end());
  return run(command, 20s).status == 0;
}

bool keys(const std::vector<std::string>& args) {
  std::vector<std::string> command{"wtype"};
  command.insert(command.end(), args.begin(), args.end());
  return run(command, 20s).status == 0;
}

// Each call overwrites the same file and returns a copy of its pixels, so an earlier Screen stays
// valid for comparison.
std::optional<Screen> screen() {
  const std::string file = artifacts() + "/logs/screen.ppm";
  if (run({"grim", "-t", "ppm", file}, 20s).status != 0) return std::nullopt;
  const std::string data = mvtest::readText(file);
  // Binary PPM: "P6", width, height, the largest value, one blank, the pixels.
  std::size_t at = 0;
  std::vector<int> header;
  while (header.size() < 4 && at < data.size()) {
    while (at < data.size() && std::isspace(static_cast<unsigned char>(data[at]))) ++at;
    std::size_t end = at;
    while (end < data.size() && !std::isspace(static_cast<unsigned char>(data[end]))) ++end;
    std::string word = data.substr(at, end - at);
    // The magic word is stored as 0 when it is P6 and -1 otherwise, which lets one int list hold
    // the whole header.
    header.push_back(header.empty() ? (word == "P6" ? 0 : -1) : std::atoi(word.c_str()));
    at = end;
  }
  // Exactly one byte is skipped: pixel bytes may have the value of a blank, so skipping a run of
  // blanks could eat into the picture.
  ++at;
  if (header.size() != 4 || header[0] != 0 || header[3] != 255) return std::nullopt;
  Screen s;
  s.width = header[1];
  s.height = header[2];
  const std::size_t bytes = static_cast<std::size_t>(s.width) * s.height * 3;
  // A truncated capture is refused here, since Screen::at does no bounds check.
  if (data.size() < at + bytes) return std::nullopt;
  s.rgb.assign(data.begin() + static_cast<std::ptrdiff_t>(at), data.begin() + static_cast<std::ptrdiff_t>(at + bytes));
  return s;
}

void picture(const std::string& name) { run({"grim", artifacts() + "/" + name + ".png"}, 20s); }

Box trayIcons(const Screen& s) {
  // The box starts inside out, so the first pixel found sets all four edges, and with none found
  // empty() stays true.
  Box box{s.width, kBarHeight, -1, -1};
  for (int y = 0; y < kBarHeight && y < s.height; ++y) {
    for (int x = 0; x < s.width; ++x) {
      const unsigned char* p = s.at(x, y);
      // Ground is any pixel with all channels from 17 to 47. The bar's full width is scanned, so
      // anything else drawn on it would widen the box.
      if (std::abs(p[0] - 0x20) < 16 && std::abs(p[1] - 0x20) < 16 && std::abs(p[2] - 0x20) < 16) continue;
      box.left = std::min(box.left, x);
      box.right = std::max(box.right, x);
      box.top = std::min(box.top, y);
      box.bottom = std::max(box.bottom, y);
    }
  }
  return box;
}

// One coloured pixel anywhere in the box decides against it. An empty box visits no pixel and
// gives false.
bool whiteDrawing(const Screen& s, const Box& box) {
  bool white = false;
  for (int y = box.top; y <= box.bottom; ++y) {
    for (int x = box.left; x <= box.right; ++x) {
      const unsigned char* p = s.at(x, y);
      const int spread = std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]});
      if (spread > 24) return false;
      white |= std::min({p[0], p[1], p[2]}) > 230;
    }
  }
  return white;
}

namespace {

// Where two pictures differ near the tray, at the top right: where its
// menu opened (a notification elsewhere may come and go meanwhile).
Box changed(const Screen& a, const Screen& b) {
  Box box{a.width, a.height, -1, -1};
  // Pictures of different sizes count as unchanged, because the same x and y could lie outside the
  // smaller one.
  if (a.width != b.width || a.height != b.height) return box;
  for (int y = 0; y < a.height / 2; ++y) {
    for (int x = a.width / 2; x < a.width; ++x) {
      if (std::equal(a.at(x, y), a.at(x, y) + 3, b.at(x, y))) continue;
      box.left = std::min(box.left, x);
      box.right = std::max(box.right, x);
      box.top = std::min(box.top, y);
      box.bottom = std::max(box.bottom, y);
    }
  }
  return box;
}

// The menu's chosen row, drawn in the theme's blue (Adwaita's #3584e4).
Box chosenRow(const Screen& s) {
  Box box{s.width, s.height, -1, -1};
  for (int y = 0; y < s.height; ++y) {
    for (int x = 0; x < s.width; ++x) {
      const unsigned char* p = s.at(x, y);
      // #3584e4 is (53, 132, 228) and passes each bound. The whole screen is searched, so callers
      // must check that the box lies where they expect it.
      if (!(p[2] > 180 && p[0] < 110 && p[1] > 100 && p[1] < 170)) continue;
      box.left = std::min(box.left, x);
      box.right = std::max(box.right, x);
      box.top = std::min(box.top, y);
      box.bottom = std::max(box.bottom, y);
    }
  }
  return box;
}

}  // namespace

// Finds the item by counting, not by reading the screen: its 1-based position among the selectable
// entries must equal the number of blue rows met on the way down.
bool chooseInWaybar(const std::string& label, const std::string& pictureName) {
  // The menu's items that take the pointer, in order: no separators, no
  // hidden or disabled items.
  int wanted = 0;
  bool found = false;
  for (const MenuEntry& entry : trayMenu()) {
    if (entry.separator || !entry.visible || !entry.enabled) continue;
    ++wanted;
    if (entry.label == label) {
      found = true;
      break;
    }
  }
  if (!found) return false;
  // Taken before the right click, as the menu is located by its difference from this picture.
  std::optional<Screen> before = screen();
  if (!before) return false;
  Box icons = trayIcons(*before);
  if (icons.empty()) return false;
  if (!pointer({"move", std::to_string(icons.centreX()), std::to_string(icons.centreY()), "click", "right"})) {
    return false;
  }
  std::optional<Screen> open;
  if (!waitUntil([&] { return (open = screen()) && !changed(*before, *open).empty(); }, 5s)) return false;
  // The first differing picture may show the menu only partly drawn, so it is captured again after
  // a pause.
  std::this_thread::sleep_for(300ms);
  open = screen();
  if (!open) return false;
  Box menu = changed(*before, *open);
  menu.top = std::max(menu.top, icons.bottom + 1);  // below the icon, which may change too
  if (!pictureName.empty()) picture(pictureName);
  // Down the menu's middle: each item the pointer rests on turns blue.
  int seen = 0;
  for (int y = menu.top + 2; y < menu.bottom; y += 4) {
    if (!pointer({"move", std::to_string(menu.centreX()), std::to_string(y)})) return false;
    std::optional<Screen> now = screen();
    if (!now) return false;
    Box row = chosenRow(*now);
    // No blue under the pointer means a separator, a disabled item or a highlight still on another
    // row; none of these may be counted.
    if (row.empty() || row.top > y || row.bottom < y) continue;
    if (++seen == wanted) {
      return pointer({"move", std::to_string(row.centreX()), std::to_string(row.centreY()), "click", "left"});
    }
    // Continues past this row so that it counts once: for a row from 60 to 89, y becomes 89 and
    // the loop's step makes it 93.
    y = row.bottom;
  }
  return false;
}

bool clickButton(const std::string& windowTitle, const std::string& label) {
  // The title is matched literally and in full: its special characters are escaped, so "browser?"
  // becomes "browser\?", and the anchors keep out longer titles.
  std::vector<View> shown = viewsTitled("^" + std::regex_replace(windowTitle, std::regex(R"([.^$|()\[\]{}*+?\\])"),
                                                                 R"(\$&)") + "$");
  if (shown.empty()) return false;
  const View& v = shown.front();
  // A GTK window on Wayland does not know where it is on the screen: the
  // places it reports as the screen's are counted from its own corner.
  // Either kind of place is taken, whichever lies inside the window.
  auto inside = [&](const std::optional<std::pair<int, int>>& c) {
    return c && c->first >= 0 && c->second >= 0 && c->first < v.width && c->second < v.height;
  };
  std::optional<std::pair<int, int>> centre;
  // A new window joins the accessibility bus a moment after it shows.
  waitUntil(
      [&] {
        centre = buttonCentre(windowTitle, label, false);
        if (!inside(centre)) centre = buttonCentre(windowTitle, label, true);
        return inside(centre);
      },
      10s);
  // The wait may have timed out with a place outside the window, which would click on something
  // else.
  if (!inside(centre)) return false;
  // The centre is relative to the surface, so its origin is added: surfaceX 76 and a centre of 150
  // give 226. The origin was read before the wait, so the window must not move meanwhile.
  return pointer({"move", std::to_string(v.surfaceX + centre->first), std::to_string(v.surfaceY + centre->second),
                  "click", "left"});
}

std::string waybarLog() { return mvtest::readText(artifacts() + "/logs/waybar.log"); }

// The first element is the method, followed by busctl's signature and values, as in
// "SetBindAnswer", "u", "1". A successful call without a result gives an empty object, which
// callers can tell from the null of a failed one.
json shortcuts(const std::vector<std::string>& methodAndArgs) {
  std::vector<std::string> command{"busctl",
                                   "--user",
                                   "--json=short",
                                   "--",
                                   "call",
                                   "org.freedesktop.impl.portal.desktop.mvtest",
                                   "/org/freedesktop/portal/desktop",
                                   "com.mirravel.test.Shortcuts"};
  command.insert(command.end(), methodAndArgs.begin(), methodAndArgs.end());
  Ran r = run(command, 10s);
  if (r.status != 0) return json();
  if (r.out.find_first_not_of(" \n") == std::string::npos) return json::object();  // no answer to show
  json answer = parsed(r.out);
  return answer.is_object() && answer.contains("data") ? answer["data"] : json::object();
}

// MV_E2E_DIR must expand to a string literal, as it is joined to the script's name at compile
// time.
bool portalWithBackend(bool on) {
  return run({MV_E2E_DIR "/wayland-portal.sh", on ? "with-backend" : "without-backend"}, 30s).status == 0;
}

}  // namespace e2e::wl
