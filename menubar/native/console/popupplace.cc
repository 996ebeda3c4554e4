/*
 * Sizes a popup, then moves it, taking only width and height from what its page asks; an asked
 * position is not used.
 */
#include "native/console/popupplace.h"

#include "native/console/mvweb.h"

namespace mv::native {

namespace {
constexpr int kCascadeStep = 24;
}  // namespace

void placePopup(GtkWindow* popup, WebKitWindowProperties* features, const MVWeb* main) {
  GdkRectangle asked{};
  if (features) webkit_window_properties_get_geometry(features, &asked);
  // Each side falls back alone: 500 by 0 gives 500 by 820, and null features leave both zero.
  gtk_window_resize(popup, asked.width > 0 ? asked.width : kPopupWidth,
                    asked.height > 0 ? asked.height : kPopupHeight);
  if (main && main->visible()) {
    int x = 0;
    int y = 0;
    gtk_window_get_position(main->window(), &x, &y);
    gtk_window_move(popup, x + kCascadeStep, y + kCascadeStep);
  } else {
    gtk_window_set_position(popup, GTK_WIN_POS_CENTER);
  }
}

}  // namespace mv::native
