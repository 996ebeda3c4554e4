// Where the main window's view waits while the person cannot see the
// window, so that the page keeps running and recording. The engine holds a
// page's capture requests back while its view is unmapped, or mapped in a
// hidden, minimised or offscreen (GtkOffscreenWindow) window, on X11 and
// Wayland alike. Main thread only.
#pragma once

#include <gtk/gtk.h>

namespace mv::native {

// A hidden place for the view on this display, not yet shown: off the
// screen on X11, an invisible layer surface on a Wayland compositor that
// offers layers. Null where the display has no such place; the view then
// goes out of sight with its window and the engine holds capture back.
GtkWindow* makeParking(GdkDisplay* display);

// Puts the view into the parking, filling it, and takes it out again.
void enterParking(GtkWindow* parking, GtkWidget* view);
void leaveParking(GtkWindow* parking, GtkWidget* view);

// Shows the parking at the window's size, so the page does not lay
// itself out anew.
void showParking(GtkWindow* parking, int width, int height);

}  // namespace mv::native
