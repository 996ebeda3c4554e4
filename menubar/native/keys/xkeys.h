// X key codes (the kernel's evdev codes plus 8, the same on every layout)
// translated to the Mac keyboard's key codes, which name positions too.
#pragma once

#include <array>
#include <cstdint>

namespace mv::native {

// The Mac key code at an X key code's position; -1 when the Mac keyboard
// has no such key.
int macCodeOfX(unsigned xKeycode);

// The X key codes at a Mac key code's position (two where a Mac code
// stands for two PC keys, ScrollLock and F14 say); 0 fills the rest.
std::array<unsigned, 2> xCodesOfMac(uint32_t macCode);

// Quartz's event flag bits for the modifiers that are down.
inline constexpr uint64_t kFlagCapsLock = 0x10000, kFlagShift = 0x20000, kFlagControl = 0x40000,
                          kFlagOption = 0x80000, kFlagCommand = 0x100000;

// The flag bit a modifier's Mac key code stands for, 0 for other keys.
uint64_t flagOfMacModifier(uint32_t macCode);

}  // namespace mv::native
