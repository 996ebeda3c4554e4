// Where the main window's view waits while the person cannot see the
// window, so that the page keeps running and recording. The engine holds a
// page's capture requests back while its view is unmapped, or mapped in a
// hidden, minimised or offscreen (GtkOffscreenWindow) window, on X11 and
// Wayland alike. Main thread only.
//
// The view goes there only from a voice hold's down (voiceHold, told before
// each hold's page call) and stays until the microphone is off again and 2 s
// after; between holds it waits in the hidden window, where the engine treats
// the page as hidden. On X11: an unmanaged popup far off the screen; on
// Wayland: a transparent layer surface on the background layer with no input
// region and no keyboard, in no window list.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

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

// The main window's view and its parking. The engine answers a page's later
// capture requests only while its view is mapped in a window it counts as
// on screen. So while the person cannot see the main window and holds the
// voice key, its view waits in the parking, which the person does not see
// either: the page records and believes it is visible. A page believed
// visible lays itself out and paints at every call into it, so between
// holds the view goes back into the hidden window and the engine lets the
// page sleep as a hidden one.
class ViewParking {
 public:
  // view sits in box, inside a window on display.
  ViewParking(GdkDisplay* display, GtkWidget* box, WebKitWebView* view);
  ~ViewParking();  // destroys the parking
  ViewParking(const ViewParking&) = delete;
  ViewParking& operator=(const ViewParking&) = delete;

  // Follows the view's microphone: a recording that outlasts the grace
  // keeps the view parked until it ends.
  void watchCapture();
  // Stops the grace timer and the watch, before the window goes.
  void stop();

  // Moves the view into the parking at window's size; nothing when it is
  // parked already, there is no parking, or no window.
  void park(GtkWindow* window);
  // Puts the view back into its window.
  void unpark();
  // A hold's down ends the grace; its up starts one while parked.
  void holdBegan();
  void holdEnded();
  // Parked while a hold, its recording or the grace after it lasts.
  bool mustStay() const;

 private:
  bool capturing() const;
  void startGrace();
  void leaveIfIdle();
  static gboolean graceOver(gpointer self);
  static void captureChanged(GObject*, GParamSpec*, gpointer self);

  GtkWindow* place_ = nullptr;  // null where the display has none
  GtkWidget* box_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool parked_ = false;
  guint graceSource_ = 0;
};

}  // namespace mv::native
