#include "native/gtkinit.h"

#include <gtk/gtk.h>

#include "base/appid.h"

namespace mv::native {

void nameAsApp() {
  g_set_prgname(kAppId);
  // Else the X11 class would be the name with its first letter raised.
  gdk_set_program_class(kAppId);
}

}  // namespace mv::native
