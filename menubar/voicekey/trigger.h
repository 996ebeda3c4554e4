// The key as a desktop's global shortcuts name it: the XDG shortcut text,
// modifiers and a key symbol's name joined by "+" (CTRL+space, LOGO+F5).
#pragma once

#include <string>

#include "voicekey/codes.h"

namespace mv::voicekey {

// "" when the key's name is not in the key table.
std::string DesktopTrigger(const Key& key);

}  // namespace mv::voicekey
