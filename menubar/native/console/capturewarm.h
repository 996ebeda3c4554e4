// The first hold of a console that never recorded starts its microphone as
// fast as the later ones: what a first capture would otherwise set up while
// the person speaks is set up once the page is there. Nothing is recorded
// and no microphone is opened. Main thread only.
#pragma once

#include <webkit2/webkit2.h>

namespace mv::native {

// Once per page load of the main window's console page.
void warmCapture(WebKitWebView* view);

}  // namespace mv::native
