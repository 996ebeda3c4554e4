/*
 * Shows the status item's menu as a GTK popup on an X11 display. popUpMenu drops the menu left
 * from the last call, builds one widget per entry through makeItem and opens it at the given point
 * or at the pointer. A chosen item calls back with its entry's id, and closing the menu schedules
 * its destruction.
 */
#include "native/statusitem/popupmenu.h"

#include <gtk/gtk.h>

namespace mv::native {

namespace {

// The menu made last, or null. The weak pointer set in popUpMenu clears it when the menu is
// destroyed, so it does not dangle.
GtkWidget* current = nullptr;

// Each item owns a copy of the callback, since the menu outlives the popUpMenu call; the signal's
// destroy notifier deletes it.
struct ClickRef {
  std::function<void(int)> onClick;
  int id;
};

void activated(GtkMenuItem*, gpointer data) {
  auto* ref = static_cast<ClickRef*>(data);
  ref->onClick(ref->id);
}

GtkWidget* makeItem(const MenuEntry& e, const std::function<void(int)>& onClick) {
  if (e.kind == MenuEntry::Kind::Separator) return gtk_separator_menu_item_new();
  GtkWidget* item = e.kind == MenuEntry::Kind::Check ? gtk_check_menu_item_new_with_label(e.label.c_str())
                                                     : gtk_menu_item_new_with_label(e.label.c_str());
  // Has to come before the handler is connected: gtk_check_menu_item_set_active emits "activate"
  // when the state changes, and that would count as a click.
  if (e.kind == MenuEntry::Kind::Check) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), e.checked);
  if (!e.tooltip.empty()) gtk_widget_set_tooltip_text(item, e.tooltip.c_str());
  gtk_widget_set_sensitive(item, e.enabled);
  g_signal_connect_data(
      item, "activate", G_CALLBACK(activated), new ClickRef{onClick, e.id},
      [](gpointer ref, GClosure*) { delete static_cast<ClickRef*>(ref); }, GConnectFlags(0));
  return item;
}

}  // namespace

bool popUpMenu(const std::vector<MenuEntry>& entries, int x, int y, std::function<void(int)> onClick) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || g_strcmp0(G_OBJECT_TYPE_NAME(display), "GdkX11Display") != 0) return false;
  if (current) gtk_widget_destroy(current);
  current = gtk_menu_new();
  g_object_add_weak_pointer(G_OBJECT(current), reinterpret_cast<gpointer*>(&current));
  for (const MenuEntry& e : entries) {
    GtkWidget* item = makeItem(e, onClick);
    gtk_menu_shell_append(GTK_MENU_SHELL(current), item);
    if (e.visible) gtk_widget_show(item);
  }
  // A host that does not know where the click was says 0, 0.
  if (x == 0 && y == 0) {
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
  }
  // A one-pixel rectangle whose south-east corner meets the menu's north-west one, so the menu
  // opens down and to the right.
  GdkRectangle at = {x, y, 1, 1};
  gtk_menu_popup_at_rect(GTK_MENU(current), gdk_get_default_root_window(), &at, GDK_GRAVITY_SOUTH_EAST,
                         GDK_GRAVITY_NORTH_WEST, nullptr);
  // Closed, it goes: the next click makes it anew from the entries then.
  g_signal_connect(current, "deactivate", G_CALLBACK(+[](GtkWidget* menu, gpointer) {
                     // GTK emits "deactivate" before the chosen item's "activate", so destroying
                     // the menu right here would lose the click. The extra reference keeps the
                     // menu's memory valid until the idle runs, even if another popUpMenu destroys
                     // it first.
                     g_idle_add(
                         [](gpointer m) {
                           gtk_widget_destroy(GTK_WIDGET(m));
                           g_object_unref(m);
                           return G_SOURCE_REMOVE;
                         },
                         g_object_ref(menu));
                   }),
                   nullptr);
  return true;
}

}  // namespace mv::native
