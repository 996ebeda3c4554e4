// Where a popup comes on screen and at what size. Main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace mv::native {

class MVWeb;

// A popup's size until its page asks for one.
inline constexpr int kPopupWidth = 980;
inline constexpr int kPopupHeight = 820;

// Sizes popup as its page's features ask (else the default) and puts it a
// step below and right of the main window while that is on screen, else
// in the middle of the screen. main may be null.
void placePopup(GtkWindow* popup, WebKitWindowProperties* features, const MVWeb* main);

}  // namespace mv::native
