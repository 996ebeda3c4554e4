#include "native/gtkinit.h"

#include <gtk/gtk.h>

#include "base/appid.h"

namespace mv::native {

void nameAsApp() {
  g_set_prgname(kAppId);
  // Else the X11 class would be the name with its first letter raised.
  gdk_set_program_class(kAppId);
}

bool initGtk() {
  // Before the start too: GTK takes the name from argv only while none is set.
  nameAsApp();
  bool display = gtk_init_check(nullptr, nullptr);
  nameAsApp();
  return display;
}

}  // namespace mv::native
