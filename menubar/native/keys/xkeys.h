// X key codes (the kernel's evdev codes plus 8, the same on every layout)
// translated to the Mac keyboard's key codes, which name positions too.
#pragma once

#include <array>
#include <cstdint>

#include "faces/keyseam.h"

namespace mv::native {

// The Mac key code at an X key code's position; -1 when the Mac keyboard
// has no such key.
int macCodeOfX(unsigned xKeycode);

// The X key codes at a Mac key code's position (two where a Mac code
// stands for two PC keys, ScrollLock and F14 say); 0 fills the rest.
std::array<unsigned, 2> xCodesOfMac(uint32_t macCode);

// The flag bit (faces/keyseam.h) a modifier's Mac key code stands for, 0
// for other keys.
uint64_t flagOfMacModifier(uint32_t macCode);

}  // namespace mv::native
