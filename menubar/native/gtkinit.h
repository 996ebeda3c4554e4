// GTK's start under the application's own id.
#pragma once

namespace mv::native {

// Names the process kAppId: the windows' application id on Wayland and
// their class on X11 are then the desktop entry's name, so docks,
// switchers and the desktop's portal find its name and icon. Takes effect
// for windows made after it.
void nameAsApp();

// nameAsApp, then GTK's start. False when there is no display.
bool initGtk();

}  // namespace mv::native
