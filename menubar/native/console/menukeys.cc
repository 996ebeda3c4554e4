#include "native/console/menukeys.h"

#include <string>

namespace mv::native {

namespace {

struct Keys {
  std::span<const MenuEntry> table;
  MenuKeyHandler handler;
  MenuKeyAvailable available;
};

Keys& keys() {
  static Keys k;  // main thread only
  return k;
}

const MenuEntry* findEntry(std::span<const MenuEntry> table, guint keyval, GdkModifierType modifiers) {
  for (const MenuEntry& entry : table) {
    guint key = 0;
    GdkModifierType mods{};
    gtk_accelerator_parse(acceleratorFor(entry).c_str(), &key, &mods);
    if (key != 0 && key == keyval && mods == modifiers) return &entry;
  }
  return nullptr;
}

}  // namespace

const MenuEntry* menuEntryForKey(std::span<const MenuEntry> table, guint keyval, GdkModifierType modifiers) {
  guint lower = gdk_keyval_to_lower(keyval);
  // Meta and Hyper may ride along with Alt and Super on some keymaps.
  auto mods = static_cast<GdkModifierType>(modifiers &
                                           (GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK));
  if (const MenuEntry* entry = findEntry(table, lower, mods)) return entry;
  // A character that Shift only typed: "+" is Shift+= on many layouts.
  if (lower == gdk_keyval_to_upper(keyval) && (mods & GDK_SHIFT_MASK)) {
    return findEntry(table, lower, static_cast<GdkModifierType>(mods & ~GDK_SHIFT_MASK));
  }
  return nullptr;
}

void setMenuKeyHandler(Face face, MenuKeyHandler handler, MenuKeyAvailable available) {
  keys() = {menuTable(face), std::move(handler), std::move(available)};
}

bool runMenuKey(MVWeb& window, const GdkEventKey* event) {
  const Keys& k = keys();
  if (!k.handler) return false;
  auto state = static_cast<GdkModifierType>(event->state);
  // Super arrives as Mod4 until the keymap names it.
  gdk_keymap_add_virtual_modifiers(gdk_keymap_get_for_display(gdk_display_get_default()), &state);
  const MenuEntry* entry = menuEntryForKey(k.table, event->keyval, state);
  if (!entry || (k.available && !k.available(*entry))) return false;
  k.handler(*entry, window);
  return true;
}

}  // namespace mv::native
