// The first hold of a console that never recorded starts its microphone as
// fast as the later ones: what a first capture would otherwise set up while
// the person speaks is set up once the page is there. Nothing is recorded
// and no microphone is opened. Main thread only.
//
// It lists the capture devices in a script world of its own, which starts
// the page process's device monitor (measured on GNOME: a first capture in
// 300 ms before, 10 ms after), and logs "capture-warm 1 microphone".
#pragma once

#include <webkit2/webkit2.h>

namespace mv::native {

// Once per page load of the main window's console page.
void warmCapture(WebKitWebView* view);

}  // namespace mv::native
