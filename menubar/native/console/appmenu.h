// The console window's application menu: the table of its menus and items,
// the key each item answers to, and the GTK menu bar built from the table.
// The window decides what an action does; this unit only names it.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "faces/keyseam.h"

namespace mv::native {

// Where an item's action goes: the application, the main window as it was
// when the menu was built, or the window that has the keyboard focus.
enum class MenuTarget { App, MainWeb, KeyWindow, None };

// Modifier bits as the table is written (the Mac's mask values); a key
// with no modifiers listed means Command alone.
inline constexpr uint32_t kCommandKey = kFlagCommand;
inline constexpr uint32_t kOptionKey = kFlagOption;
inline constexpr uint32_t kShiftKey = kFlagShift;
inline constexpr uint32_t kControlKey = kFlagControl;

struct MenuEntry {
  const char* menu;    // the menu the entry belongs to
  const char* title;   // "" for a separator
  const char* action;  // "closeApp:" …; "" for a separator or a submenu item
  MenuTarget target;
  const char* key;     // "" for none
  uint32_t modifiers;  // 0: Command alone when there is a key
  const char* tooltip; // "" for none
};

// Every entry in order: "Mirravel", "Edit", "Spelling and Grammar", "View",
// "Window". The Edit menu's "Spelling and Grammar" entry carries the
// submenu of that name.
std::span<const MenuEntry> menuTable();

// The GTK accelerator for an entry: Command is Ctrl, Option is Alt, Shift
// stays Shift and Control is Super. Empty when the entry has no key.
std::string acceleratorFor(const MenuEntry& entry);

// Called on the main thread with an activated item's action and target.
using MenuHandler = std::function<void(const std::string& action, MenuTarget target)>;
// True for actions this platform cannot carry out; their items are shown
// but cannot be chosen.
using MenuUnavailable = std::function<bool(const std::string& action)>;

// The menu bar with the four top-level menus; the keys go into accel.
// Main thread. The bar comes back shown and floating, for the caller to pack.
GtkWidget* buildMenuBar(GtkAccelGroup* accel, MenuHandler handler, MenuUnavailable unavailable);

// Page zoom: plain double sums of 0.1, kept between 0.5 and 3.0.
double zoomedIn(double current);
double zoomedOut(double current);

}  // namespace mv::native
