// Keys in a console window reach the page before the menu. GTK's own order
// is the other way round: a window runs its accelerators before the focus
// widget sees the key. The web view takes every key and hands it to the
// page; a key the page left alone (no preventDefault) comes back through
// the main loop, and the web view then lets it go. Only then does the menu
// answer it, in any window, whether or not the menu bar is on screen.
#include "native/console/menukeys.h"
#include "native/console/mvweb.h"

namespace mv::native {

gboolean MVWeb::keyPressed(GtkWidget* widget, GdkEventKey* event, gpointer self) {
  GtkWindow* window = GTK_WINDOW(widget);
  // The first time the web view keeps it for the page; the second time
  // (the page did not handle it) it declines.
  if (gtk_window_propagate_key_event(window, event)) return TRUE;
  if (runMenuKey(*static_cast<MVWeb*>(self), event)) return TRUE;
  // The rest of what the window does with a key; not the focus widget
  // again, which would hand the page the same key twice.
  if (gtk_window_activate_key(window, event)) return TRUE;
  gtk_bindings_activate_event(G_OBJECT(window), event);
  return TRUE;
}

}  // namespace mv::native
