// The application's reverse-DNS id: the desktop entry's file name, the
// Wayland app id and X11 class, the icon's name, and the id the desktop's
// portal knows the companion by.
#pragma once

namespace mv {

inline constexpr char kAppId[] = "com.mirravel.Desktop";

}  // namespace mv
