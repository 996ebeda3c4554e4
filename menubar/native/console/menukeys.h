// The application menu's keys, answered without the menu bar: a popup has
// none, and the main window's is off screen while that window is hidden.
#pragma once

#include <gtk/gtk.h>

#include <functional>

#include "native/console/appmenu.h"

namespace mv::native {

class MVWeb;

// The menu entry whose key this is, or null. Shift is part of a letter's
// key (Ctrl+Shift+Z is Redo) but only types the character otherwise (the
// "+" of Zoom In).
const MenuEntry* menuEntryForKey(std::span<const MenuEntry> table, guint keyval, GdkModifierType modifiers);

// What the menu does for an entry chosen by key in window; set when the
// menu is built, with the face's table and the entries it can carry out.
using MenuKeyHandler = std::function<void(const MenuEntry& entry, MVWeb& window)>;
using MenuKeyAvailable = std::function<bool(const MenuEntry& entry)>;
void setMenuKeyHandler(Face face, MenuKeyHandler handler, MenuKeyAvailable available);

// Runs the menu entry for the key pressed in window; false when no
// available entry has that key or no menu was built.
bool runMenuKey(MVWeb& window, const GdkEventKey* event);

}  // namespace mv::native
