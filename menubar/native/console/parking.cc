#include "native/console/parking.h"

#include <gtk-layer-shell.h>

#include "native/console/windowstate.h"

namespace mv::native {

namespace {

// Far beyond any screen, within X's 16-bit coordinates.
constexpr int kOffScreenX = -30000;
constexpr int kOffScreenY = -30000;
constexpr char kSlotKey[] = "mv-parking-slot";

// By type name: the X11 and Wayland headers' macros clash with our names.
bool displayIs(GdkDisplay* display, const char* type) { return g_strcmp0(G_OBJECT_TYPE_NAME(display), type) == 0; }

// X11: the engine answers capture requests only while the view is mapped
// in an on-screen, unminimised window; a managed window moved off the
// screen is put back by the window manager. An unmanaged popup far off the
// screen stays there, appears in no window list and takes no keys.
GtkWindow* offScreenPopup() {
  GtkWindow* parking = GTK_WINDOW(gtk_window_new(GTK_WINDOW_POPUP));
  gtk_window_move(parking, kOffScreenX, kOffScreenY);
  gtk_widget_set_can_focus(GTK_WIDGET(parking), FALSE);
  gtk_window_set_title(parking, "");  // found by no title search
  return parking;
}

// Wayland: a client cannot place a window off the screen, and a popup
// without a parent on screen becomes an ordinary window. A layer surface
// is no window: it is in no window list, never takes the keyboard, and
// here it is wholly transparent and lets every click through. The engine
// counts a view mapped in it as visible, so capture goes on.
GtkWindow* invisibleLayer() {
  if (!gtk_layer_is_supported()) return nullptr;
  GtkWindow* parking = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_layer_init_for_window(parking);
  gtk_layer_set_namespace(parking, "mirravel-hidden-console");
  // Beneath every window, should a compositor ever draw it.
  gtk_layer_set_layer(parking, GTK_LAYER_SHELL_LAYER_BACKGROUND);
  gtk_layer_set_keyboard_interactivity(parking, FALSE);
  GdkVisual* alpha = gdk_screen_get_rgba_visual(gtk_window_get_screen(parking));
  if (alpha) gtk_widget_set_visual(GTK_WIDGET(parking), alpha);
  gtk_widget_set_app_paintable(GTK_WIDGET(parking), TRUE);  // no background drawn
  // The view stays as it is; the slot around it draws nothing.
  GtkWidget* slot = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_opacity(slot, 0.0);
  gtk_container_add(GTK_CONTAINER(parking), slot);
  gtk_widget_show(slot);
  g_object_set_data(G_OBJECT(parking), kSlotKey, slot);
  gtk_widget_realize(GTK_WIDGET(parking));
  cairo_region_t* none = cairo_region_create();
  gdk_window_input_shape_combine_region(gtk_widget_get_window(GTK_WIDGET(parking)), none, 0, 0);
  cairo_region_destroy(none);
  return parking;
}

}  // namespace

GtkWindow* makeParking(GdkDisplay* display) {
  if (displayIs(display, "GdkX11Display")) return offScreenPopup();
  if (displayIs(display, "GdkWaylandDisplay")) return invisibleLayer();
  return nullptr;
}

void enterParking(GtkWindow* parking, GtkWidget* view) {
  auto* slot = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(parking), kSlotKey));
  if (slot) {
    gtk_box_pack_start(GTK_BOX(slot), view, TRUE, TRUE, 0);
  } else {
    gtk_container_add(GTK_CONTAINER(parking), view);
  }
}

void leaveParking(GtkWindow*, GtkWidget* view) {
  gtk_container_remove(GTK_CONTAINER(gtk_widget_get_parent(view)), view);
}

void showParking(GtkWindow* parking, int width, int height) {
  if (gtk_layer_is_layer_window(parking)) {
    // A layer surface takes the size its content asks for.
    gtk_widget_set_size_request(GTK_WIDGET(parking), width, height);
    gtk_widget_show(GTK_WIDGET(parking));
    return;
  }
  gtk_window_resize(parking, width, height);
  gtk_widget_show(GTK_WIDGET(parking));
  gtk_window_move(parking, kOffScreenX, kOffScreenY);
}

namespace {
// After the recording ends: a quick next hold finds the view still parked.
constexpr guint kGraceMs = 2000;
}  // namespace

ViewParking::ViewParking(GdkDisplay* display, GtkWidget* box, WebKitWebView* view)
    : place_(makeParking(display)), box_(box), view_(view) {}

ViewParking::~ViewParking() {
  if (place_) gtk_widget_destroy(GTK_WIDGET(place_));
}

void ViewParking::watchCapture() {
  g_signal_connect(view_, "notify::microphone-capture-state", G_CALLBACK(captureChanged), this);
}

void ViewParking::stop() {
  if (graceSource_) g_source_remove(graceSource_);
  graceSource_ = 0;
  g_signal_handlers_disconnect_by_data(view_, this);
}

void ViewParking::park(GtkWindow* window) {
  if (!place_ || parked_ || !window) return;
  int width = 0;
  int height = 0;
  gtk_window_get_size(window, &width, &height);
  g_object_ref(view_);
  gtk_container_remove(GTK_CONTAINER(box_), GTK_WIDGET(view_));
  enterParking(place_, GTK_WIDGET(view_));
  g_object_unref(view_);
  showParking(place_, width, height);
  parked_ = true;
}

void ViewParking::unpark() {
  if (!parked_) return;
  g_object_ref(view_);
  leaveParking(place_, GTK_WIDGET(view_));
  gtk_box_pack_end(GTK_BOX(box_), GTK_WIDGET(view_), TRUE, TRUE, 0);
  g_object_unref(view_);
  gtk_widget_hide(GTK_WIDGET(place_));
  parked_ = false;
  gtk_widget_grab_focus(GTK_WIDGET(view_));
}

void ViewParking::holdBegan() {
  if (graceSource_) g_source_remove(graceSource_);
  graceSource_ = 0;
}

void ViewParking::holdEnded() {
  if (parked_) startGrace();
}

bool ViewParking::capturing() const {
  return view_ && webkit_web_view_get_microphone_capture_state(view_) != WEBKIT_MEDIA_CAPTURE_STATE_NONE;
}

bool ViewParking::mustStay() const { return webState().voiceHeld || graceSource_ != 0 || capturing(); }

void ViewParking::startGrace() {
  if (graceSource_) g_source_remove(graceSource_);
  graceSource_ = g_timeout_add(kGraceMs, graceOver, this);
}

gboolean ViewParking::graceOver(gpointer self) {
  auto* parking = static_cast<ViewParking*>(self);
  parking->graceSource_ = 0;
  parking->leaveIfIdle();
  return G_SOURCE_REMOVE;
}

void ViewParking::captureChanged(GObject*, GParamSpec*, gpointer self) {
  auto* parking = static_cast<ViewParking*>(self);
  if (parking->parked_ && !parking->capturing() && !webState().voiceHeld) parking->startGrace();
}

void ViewParking::leaveIfIdle() {
  if (parked_ && !mustStay()) unpark();
}

}  // namespace mv::native
