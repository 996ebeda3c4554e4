/*
 * Checks the key code tables in three ways: from X key code to Mac key code by position, back
 * again, and from a Mac modifier code to its flag. The first test pins known pairs, the second
 * runs the two lookups against each other over the whole X range, and the third covers the flags.
 * The tests share no state and can run in any order.
 */
#include "native/keys/xkeys.h"

#include <gtest/gtest.h>

namespace mv::native {
namespace {

TEST(XKeys, PositionsTranslate) {
  struct Case {
    const char* what;
    unsigned x;  // X key code: evdev + 8
    int mac;
  };
  // The left Control key is evdev 29, so its X code is 37 and the expected Mac code is 59. A -1
  // marks an X code with no Mac counterpart, as for Menu, or one below the lowest X code.
  const Case cases[] = {
      {"A", 38, 0},          {"S", 39, 1},          {"Q", 24, 12},       {"M", 58, 46},
      {"1", 10, 18},         {"5", 14, 23},         {"6", 15, 22},       {"0", 19, 29},
      {"Escape", 9, 53},     {"Enter", 36, 36},     {"Tab", 23, 48},     {"Space", 65, 49},
      {"Backspace", 22, 51}, {"Backquote", 49, 50}, {"Quote", 48, 39},   {"Backslash", 51, 42},
      {"F1", 67, 122},       {"F5", 71, 96},        {"F12", 96, 111},    {"F13", 191, 105},
      {"F20", 198, 90},      {"Insert", 118, 114},  {"Delete", 119, 117}, {"Home", 110, 115},
      {"ArrowUp", 111, 126}, {"ArrowLeft", 113, 123}, {"Numpad0", 90, 82}, {"NumpadEnter", 104, 76},
      {"ScrollLock", 78, 107}, {"Pause", 127, 113},
      {"left Control", 37, 59}, {"right Control", 105, 62}, {"left Shift", 50, 56}, {"right Shift", 62, 60},
      {"left Alt", 64, 58},  {"right Alt", 108, 61}, {"left Super", 133, 55}, {"right Super", 134, 54},
      {"Caps Lock", 66, 57}, {"Num Lock", 77, -1},   {"Menu", 135, -1},   {"below 8", 3, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(macCodeOfX(c.x), c.mac) << c.what;
}

TEST(XKeys, EveryMacCodeGoesBackToItsKeys) {
  for (unsigned x = 8; x < 256; ++x) {
    int mac = macCodeOfX(x);
    if (mac < 0) continue;
    auto back = xCodesOfMac(static_cast<uint32_t>(mac));
    // Two X keys may share one Mac code, so a match in either slot is enough.
    EXPECT_TRUE(back[0] == x || back[1] == x) << x;
  }
  // The order in the pair counts here, and 0 fills an empty slot, which no X key code in the range
  // above can equal.
  EXPECT_EQ(xCodesOfMac(107), (std::array<unsigned, 2>{78, 192}));  // ScrollLock and F14
  EXPECT_EQ(xCodesOfMac(10), (std::array<unsigned, 2>{0, 0}));      // no such Mac key here
}

TEST(XKeys, ModifierFlags) {
  EXPECT_EQ(flagOfMacModifier(59), kFlagControl);
  EXPECT_EQ(flagOfMacModifier(62), kFlagControl);
  EXPECT_EQ(flagOfMacModifier(56), kFlagShift);
  EXPECT_EQ(flagOfMacModifier(61), kFlagOption);
  EXPECT_EQ(flagOfMacModifier(55), kFlagCommand);
  EXPECT_EQ(flagOfMacModifier(57), kFlagCapsLock);
  // 49 is Space in the table above: a key that is no modifier gives no flag.
  EXPECT_EQ(flagOfMacModifier(49), 0u);
}

}  // namespace
}  // namespace mv::native
