/*
 * Checks the translation between X key codes and Mac key codes in both directions, and the flag
 * that a Mac modifier code stands for. A table pins single positions, a sweep over the X codes
 * then proves that the reverse lookup agrees with the forward one, and the last test takes Mac
 * codes as its input, not X codes.
 */
#include "native/keys/xkeys.h"

#include <gtest/gtest.h>

namespace mv::native {
namespace {

TEST(XKeys, PositionsTranslate) {
  struct Case {
    const char* what;
    unsigned x;  // X key code: evdev + 8
    // -1 where the key has no Mac code, as for Num Lock and for codes below 8, which no evdev code
    // can produce.
    int mac;
  };
  const Case cases[] = {
      {.what = "A", .x = 38, .mac = 0},
      {.what = "S", .x = 39, .mac = 1},
      {.what = "Q", .x = 24, .mac = 12},
      {.what = "M", .x = 58, .mac = 46},
      {.what = "1", .x = 10, .mac = 18},
      {.what = "5", .x = 14, .mac = 23},
      {.what = "6", .x = 15, .mac = 22},
      {.what = "0", .x = 19, .mac = 29},
      {.what = "Escape", .x = 9, .mac = 53},
      {.what = "Enter", .x = 36, .mac = 36},
      {.what = "Tab", .x = 23, .mac = 48},
      {.what = "Space", .x = 65, .mac = 49},
      {.what = "Backspace", .x = 22, .mac = 51},
      {.what = "Backquote", .x = 49, .mac = 50},
      {.what = "Quote", .x = 48, .mac = 39},
      {.what = "Backslash", .x = 51, .mac = 42},
      {.what = "F1", .x = 67, .mac = 122},
      {.what = "F5", .x = 71, .mac = 96},
      {.what = "F12", .x = 96, .mac = 111},
      {.what = "F13", .x = 191, .mac = 105},
      {.what = "F20", .x = 198, .mac = 90},
      {.what = "Insert", .x = 118, .mac = 114},
      {.what = "Delete", .x = 119, .mac = 117},
      {.what = "Home", .x = 110, .mac = 115},
      {.what = "ArrowUp", .x = 111, .mac = 126},
      {.what = "ArrowLeft", .x = 113, .mac = 123},
      {.what = "Numpad0", .x = 90, .mac = 82},
      {.what = "NumpadEnter", .x = 104, .mac = 76},
      {.what = "ScrollLock", .x = 78, .mac = 107},
      {.what = "Pause", .x = 127, .mac = 113},
      {.what = "left Control", .x = 37, .mac = 59},
      {.what = "right Control", .x = 105, .mac = 62},
      {.what = "left Shift", .x = 50, .mac = 56},
      {.what = "right Shift", .x = 62, .mac = 60},
      {.what = "left Alt", .x = 64, .mac = 58},
      {.what = "right Alt", .x = 108, .mac = 61},
      {.what = "left Super", .x = 133, .mac = 55},
      {.what = "right Super", .x = 134, .mac = 54},
      {.what = "Caps Lock", .x = 66, .mac = 57},
      {.what = "Num Lock", .x = 77, .mac = -1},
      {.what = "Menu", .x = 135, .mac = -1},
      {.what = "below 8", .x = 3, .mac = -1},
  };
  for (const auto& c : cases) EXPECT_EQ(macCodeOfX(c.x), c.mac) << c.what;
}

TEST(XKeys, EveryMacCodeGoesBackToItsKeys) {
  // Starts at 8, the X code of evdev 0, and ends at 255, the highest X key code.
  for (unsigned x = 8; x < 256; ++x) {
    int mac = macCodeOfX(x);
    if (mac < 0) continue;
    auto back = xCodesOfMac(static_cast<uint32_t>(mac));
    // Two X keys can share one Mac code, so the key may come back in either slot. X 78 gives Mac
    // 107, which gives {78, 192}: the first slot matches.
    EXPECT_TRUE(back[0] == x || back[1] == x) << x;
  }
  EXPECT_EQ(xCodesOfMac(107), (std::array<unsigned, 2>{78, 192}));  // ScrollLock and F14
  // Zero marks an empty slot; it cannot be mistaken for a key, since X codes start at 8.
  EXPECT_EQ(xCodesOfMac(10), (std::array<unsigned, 2>{0, 0}));      // no such Mac key here
}

TEST(XKeys, ModifierFlags) {
  // Left and right Control, 59 and 62, give the same flag, so the side is lost here and only the
  // key code still tells it.
  EXPECT_EQ(flagOfMacModifier(59), kFlagControl);
  EXPECT_EQ(flagOfMacModifier(62), kFlagControl);
  EXPECT_EQ(flagOfMacModifier(56), kFlagShift);
  EXPECT_EQ(flagOfMacModifier(61), kFlagOption);
  EXPECT_EQ(flagOfMacModifier(55), kFlagCommand);
  EXPECT_EQ(flagOfMacModifier(57), kFlagCapsLock);
  // 49 is Space, an ordinary key, and gives no flag bits at all.
  EXPECT_EQ(flagOfMacModifier(49), 0u);
}

}  // namespace
}  // namespace mv::native
