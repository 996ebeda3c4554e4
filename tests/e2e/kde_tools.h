// What a person at the KDE test session sees and does, through KWin's and
// Plasma's own parts (see kde/session.sh): KWin's window list read through
// a KWin script, the system tray's items and menus as plasmashell shows
// them on the accessibility bus, pictures of the screen KWin draws into,
// keys and clicks through KWin's fake input (tools/e2e/kwininput.cc).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "desktop_tools.h"

namespace e2e::kde {

// Runs JavaScript in KWin as a KWin script; the value of its last
// expression comes back as JSON (null when the script failed).
json kwin(const std::string& script);

// A window as KWin has it: its frame on the screen.
struct Window {
  std::string title;
  std::string wmClass;  // the resource class (a Wayland client's app id)
  int layer = 0;        // KWin's stacking layer
  bool minimized = false;
  bool inTaskbar = false;  // on the task bar and in the window switcher
  bool normal = false;     // a normal toplevel, not a dock, popup or layer surface
  bool notification = false;
  bool popup = false;  // a menu or a tooltip
  int x = 0, y = 0, width = 0, height = 0;
};
std::vector<Window> windows();
std::vector<Window> windowsTitled(const std::string& pattern);
std::vector<Window> windowsOfClass(const std::string& pattern);
std::optional<Window> waitForWindow(const std::string& pattern, std::chrono::milliseconds limit);
// Brings the window with this title to the front, as the task bar would.
bool activate(const std::string& title);

// Steps for the session's keyboard and pointer (see kwininput.cc).
bool input(const std::vector<std::string>& steps);
bool clickAt(int x, int y, const std::string& button = "left");

// A picture of the screen, kept as artifacts/NAME.png.
void picture(const std::string& name);

// The status items in Plasma's system tray, as plasmashell shows them on
// the accessibility bus: their boxes on the screen and their names (the
// item's title).
struct TrayIcon {
  int x = 0, y = 0, width = 0, height = 0;
  std::string name;
};
std::vector<TrayIcon> trayIcons(const std::string& namePattern);
// Opens the status item's menu with a click of this button on its icon in
// the tray: the menu's window once plasmashell shows it.
std::optional<Window> openTrayMenu(const std::string& button = "left");
// Whether this window is the item's menu as the bus gives it, with a row
// labelled so.
bool isTrayMenu(const Window& menu, const std::string& label);
// Closes what is open as a person does, with Escape and the pointer moved
// away; true once no popup of plasmashell's is left.
bool closeTrayPopup();
// The companion's icon in the tray, where the panel KWin shows holds it.
std::optional<TrayIcon> iconInPanel();
// Rests the pointer on the item's icon until plasmashell shows its tooltip:
// the tooltip's window.
std::optional<Window> trayTooltip();
// Opens the status item's menu with a click on its icon in the tray and
// clicks the item with this label, keeping a picture of the open menu when
// pictureName is given.
bool chooseInTray(const std::string& label, const std::string& pictureName = "");

// What plasmashell shows in parts of this accessible role ("notification"
// for a notification's title, "text" for its body) that matches the pattern.
std::vector<std::string> plasmaShows(const std::string& role, const std::string& pattern);

// Clicks the button with this label in the window with this title, placed
// through the accessibility bus inside the window KWin shows.
bool clickButton(const std::string& windowTitle, const std::string& label);

}  // namespace e2e::kde
