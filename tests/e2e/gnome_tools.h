// What a person at the GNOME test session sees and does, through GNOME's
// own parts (see gnome/session.sh): the Shell's windows, top bar, menus and
// notification list read through its Eval method (opened by the tests'
// extension), pictures from its Screenshot method, keys and clicks through
// mutter's remote desktop (tools/e2e/mutter-input.py).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "desktop_tools.h"

namespace e2e::gnome {

// Runs JavaScript in the Shell; the script's value is JSON text, which
// comes back parsed (null when the call or the script failed).
json shell(const std::string& script);

// A window as the Shell has it: its frame on the screen.
struct Window {
  std::string title;
  std::string wmClass;
  bool x11 = false;  // an XWayland client
  bool minimized = false;
  bool inTaskbar = false;  // shown in the overview and the window switcher
  int x = 0, y = 0, width = 0, height = 0;
  // Where the client's own surface begins (a GTK 4 dialog's shadow is
  // inside it).
  int bufferX = 0, bufferY = 0;
};
std::vector<Window> windows();
std::vector<Window> windowsTitled(const std::string& pattern);
std::optional<Window> waitForWindow(const std::string& pattern, std::chrono::milliseconds limit);

// Steps for the session's keyboard and pointer (see mutter-input.py).
bool input(const std::vector<std::string>& steps);
bool clickAt(int x, int y, const std::string& button = "left");

// A picture of the screen, kept as artifacts/NAME.png.
void picture(const std::string& name);

// The status item in the top bar, as the AppIndicator extension shows it:
// its box on the screen and the icon it draws.
struct TopBarItem {
  int x = 0, y = 0, width = 0, height = 0;
  std::string icon;  // the shown icon's GIcon text
  bool iconLoaded = false;  // drawn from a picture, not a missing-image sign
  std::string name;  // what the Shell tells a screen reader it is
  std::string status;  // the item's Status as the extension has it
};
std::vector<TopBarItem> statusItems();
// Opens the status item's menu with a click of this button on it; true
// once the Shell shows it open.
bool openTopBarMenu(const std::string& button = "left");
// Closes the open menu as a person does, with Escape; true once it is shut.
bool closeTopBarMenu();
// Opens the status item's menu with a click on it and clicks the item with
// this label, keeping a picture of the open menu when pictureName is given.
bool chooseInTopBar(const std::string& label, const std::string& pictureName = "");

// The AppIndicator extension turned off and on again, as a person does in
// the Extensions app: the session's StatusNotifierWatcher and its host go
// away with it and come back.
bool setIndicatorsOn(bool on);

// Clicks the button with this label in the window with this title, placed
// through the accessibility bus inside the window the Shell shows.
bool clickButton(const std::string& windowTitle, const std::string& label);

// The notifications in the Shell's list: {title, body, source}.
json notifications();

}  // namespace e2e::gnome
