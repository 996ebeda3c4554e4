// What a person at the test session sees and does, through the session's
// own programs: the panel's menu as the panel reads it from the bus, windows
// found by title, clicks and keys on the X server, the notification
// server's history, the clipboard, the screen.
#pragma once

#include <nlohmann/json.hpp>

#include "support/processes.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

using json = nlohmann::json;
using namespace std::chrono_literals;

struct Ran {
  int status = -1;  // -1: did not end in time
  std::string out;
};

// Runs a program found on PATH and waits for it.
Ran run(const std::vector<std::string>& command, std::chrono::milliseconds limit = 30s);

// Where the session keeps things: MV_E2E_ARTIFACTS, MV_E2E_BIN, HOME.
std::string artifacts();
std::string binDir();
std::string home();
std::string hubState();  // the hub's state folder, ~/.mirravel

// The development hub's scenario commands; true when it answered ok.
bool hubCtl(const std::vector<std::string>& args);
json hubStatus();

// One entry of the status item's menu as the panel gets it.
struct MenuEntry {
  std::string label;
  bool separator = false;
  bool visible = true;
  bool enabled = true;
  int toggleState = -1;  // -1 for items without a check mark
};

// The status item's menu, read over the session bus the way the panel
// reads it (the StatusNotifierWatcher, the item's Menu, GetLayout); empty
// while no item is registered.
std::vector<MenuEntry> trayMenu();
std::optional<MenuEntry> trayEntry(const std::string& label);
std::string statusLine();  // the first entry's label
int registeredItems();
// The Title the companion's item gives, asked of the item itself, so that
// it answers while no watcher lists it ("" when no item is on the bus).
std::string itemTitle();
struct ToolTip {
  std::string title, text;
};
std::optional<ToolTip> itemToolTip();

// Opens the status item's menu with a click on its icon in the panel and
// chooses the item with this label from the keyboard, as a person can.
// A picture of the open menu is kept when pictureName is given.
bool chooseInTray(const std::string& label, const std::string& pictureName = "");

// Visible top-level windows whose title matches the regular expression.
std::vector<std::string> windowsTitled(const std::string& pattern);
std::optional<std::string> waitForWindow(const std::string& pattern, std::chrono::milliseconds limit);

// Clicks the button with this label in the window with this title: finds
// where it is through the accessibility bus, as a screen reader would, and
// clicks there on the X server.
bool clickButton(const std::string& windowTitle, const std::string& label);

// The centre of the button with this label in the window with this title,
// as the accessibility bus tells it: on the screen, or (inWindow) from the
// window's own corner, which is all a Wayland client knows.
std::optional<std::pair<int, int>> buttonCentre(const std::string& windowTitle, const std::string& label,
                                                bool inWindow = false);

// Keeps a picture of the screen, or of one window, under the artifacts folder.
void picture(const std::string& name, const std::string& window = "");

// Notifications the notification server showed: closes those on screen so
// that its history has them all. Each is {summary, body, appname}.
json notificationsShown();

// Puts text on the clipboard with xclip, which keeps serving it.
bool copyToClipboard(const std::string& text);

// Companion processes of this user.
int companions();

// The reports of the console page (what it saw), oldest first.
std::vector<json> pageReports();

// The companion's log.
std::string companionLog();

// Waits until the status line in the panel's menu reads line.
bool statusLineBecomes(const std::string& line, std::chrono::milliseconds limit = 20s);

// Waits until the console page's last report satisfies the check.
bool pageShows(const std::function<bool(const json&)>& check, std::chrono::milliseconds limit = 20s);

// The recordings the console page made, as it last told the hub.
json recordingsHeard();

// A recording of about two seconds in which the page heard speech (gtest checks).
void expectSpeechFor2s(const json& heard);

// Speech into the session's virtual microphone while it lives.
std::unique_ptr<mvtest::Process> speak();

// Checks cond every quarter second (the checks run programs) until it
// holds or the limit passes.
bool waitUntil(const std::function<bool()>& cond, std::chrono::milliseconds limit);

}  // namespace e2e
