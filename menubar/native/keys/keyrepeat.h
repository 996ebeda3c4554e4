// The desktop's key repeat, read where the desktop publishes it. A held
// global shortcut repeats Activated at this pace on the desktops that
// repeat it, which is how a hold whose release never comes is noticed.
#pragma once

#include <chrono>
#include <string>

namespace mv::native {

struct KeyRepeat {
  bool on = true;
  std::chrono::milliseconds delay{600};  // from the press to the first repeat
};

// On KDE (by XDG_CURRENT_DESKTOP) its kcminputrc under configHome; else
// GNOME's keyboard settings where their schema is installed; else the
// common defaults (repeat on, 600 ms).
KeyRepeat desktopKeyRepeat(const std::string& currentDesktop, const std::string& configHome);

// kcminputrc's text: [Keyboard] KeyRepeat=repeat|accent|nothing, RepeatDelay=ms.
KeyRepeat kdeKeyRepeat(const std::string& text);

}  // namespace mv::native
