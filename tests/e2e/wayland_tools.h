// What a person at the Wayland test session sees and does, through the
// session's own programs: sway's tree of windows, pictures from grim, keys
// from wtype, clicks from the tests' own virtual pointer (mv-wl-pointer),
// waybar's tray, and the tests' GlobalShortcuts backend behind the real
// portal frontend (see wayland-desktop.sh and wayland-portal.sh).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "desktop_tools.h"

namespace e2e::wl {

// A window as sway knows it.
struct View {
  std::string title;
  std::string appId;
  std::string shell;  // "xdg_shell" or "xwayland"
  bool visible = false;
  bool focused = false;
  // Where the client's surface begins on the screen: a client's own
  // coordinates are counted from there.
  int surfaceX = 0, surfaceY = 0;
  int width = 0, height = 0;  // the window's own size
};

std::vector<View> views();
// Visible windows whose title matches the regular expression.
std::vector<View> viewsTitled(const std::string& pattern);
std::optional<View> waitForView(const std::string& pattern, std::chrono::milliseconds limit);

// The tests' pointer: steps as mv-wl-pointer takes them ("move", "X", "Y",
// "click", "right", ...).
bool pointer(const std::vector<std::string>& steps);
// Keys through the compositor's virtual keyboard: wtype's arguments.
bool keys(const std::vector<std::string>& args);

// A picture of the screen as grim takes it.
struct Screen {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;  // width * height * 3
  const unsigned char* at(int x, int y) const { return &rgb[(static_cast<std::size_t>(y) * width + x) * 3]; }
};
std::optional<Screen> screen();
void picture(const std::string& name);  // kept as artifacts/NAME.png

// The bar along the top: its height, and the box of the tray's icons on
// its dark grey ground, #202020 (empty when nothing is drawn there).
constexpr int kBarHeight = 32;
struct Box {
  int left = 0, top = 0, right = -1, bottom = -1;
  bool empty() const { return right < left || bottom < top; }
  int centreX() const { return (left + right) / 2; }
  int centreY() const { return (top + bottom) / 2; }
};
Box trayIcons(const Screen& s);
// The drawing in the box is white, as the status item's icons are on a
// dark bar: grey shades only, some of them near white.
bool whiteDrawing(const Screen& s, const Box& box);

// Opens the status item's menu with a right click on its icon in waybar's
// tray, moves the pointer down the menu until it rests on the item with
// this label (the menu shows it chosen), and clicks it. A picture of the
// open menu is kept when pictureName is given.
bool chooseInWaybar(const std::string& label, const std::string& pictureName = "");

// Clicks the button with this label in the window with this title, where
// the accessibility bus places it inside the window that sway shows.
bool clickButton(const std::string& windowTitle, const std::string& label);

// waybar's log, and the desktop portal's.
std::string waybarLog();

// The tests' GlobalShortcuts backend: a control method and its answer
// (busctl's JSON "data"), or null when the call failed.
json shortcuts(const std::vector<std::string>& methodAndArgs);
// Restarts the portal frontend with the test backend, or without any.
bool portalWithBackend(bool on);

}  // namespace e2e::wl
