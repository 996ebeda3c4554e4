// The console window's application menu: the table of its menus and items,
// the key each item answers to, and the GTK menu bar built from the table.
// The window decides what an action does; this unit only names it.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "faces/facetexts.h"
#include "faces/keyseam.h"

namespace mv::native {

// Where an item's action goes: the application, the main window as it was
// when the menu was built, or the window that has the keyboard focus.
enum class MenuTarget { App, MainWeb, KeyWindow, None };

// Modifier bits as the table is written (the Mac's mask values); a key
// with no modifiers listed means Command alone, and kBareKey means none.
inline constexpr uint32_t kCommandKey = kFlagCommand;
inline constexpr uint32_t kOptionKey = kFlagOption;
inline constexpr uint32_t kShiftKey = kFlagShift;
inline constexpr uint32_t kControlKey = kFlagControl;
inline constexpr uint32_t kBareKey = 1u << 31;

struct MenuEntry {
  const char* menu;    // the menu the entry belongs to
  const char* title;   // "" for a separator
  const char* action;  // "closeApp:" …; "" for a separator or a submenu item
  MenuTarget target;
  const char* key;     // one character, or a GDK key name ("F11", "Left"); "" for none
  uint32_t modifiers;  // 0: Command alone when there is a key
  const char* tooltip; // "" for none
};

// Every entry of the face's menus in order. A Mac's: "Mirravel", "Edit",
// "Spelling and Grammar", "View", "Window". Linux's follows its desktops'
// habits: "File" (Close Window, Quit), "Edit", "Spelling and Grammar",
// "View" (Full Screen on F11), "Window", "Help" (About); nothing hides
// other applications or brings windows to the front. The Edit menu's
// "Spelling and Grammar" entry carries the submenu of that name.
std::span<const MenuEntry> menuTable(Face face);
// The face's top-level menus, in order.
std::span<const char* const> topMenus(Face face);

// The GTK accelerator for an entry: Command is Ctrl, Option is Alt, Shift
// stays Shift and Control is Super. Empty when the entry has no key.
std::string acceleratorFor(const MenuEntry& entry);

// Called on the main thread with an activated item's action and target.
using MenuHandler = std::function<void(const std::string& action, MenuTarget target)>;
// True for actions this platform cannot carry out; their items are shown
// but cannot be chosen.
using MenuUnavailable = std::function<bool(const std::string& action)>;

// The menu bar with the face's top-level menus; the keys go into accel.
// Main thread. The bar comes back shown and floating, for the caller to pack.
GtkWidget* buildMenuBar(Face face, GtkAccelGroup* accel, MenuHandler handler, MenuUnavailable unavailable);

// Page zoom: plain double sums of 0.1, kept between 0.5 and 3.0.
double zoomedIn(double current);
double zoomedOut(double current);

}  // namespace mv::native
