#include "native/keys/xkeys.h"

#include <iterator>

namespace mv::native {

namespace {

struct Pair {
  unsigned evdev;
  uint32_t mac;
};

// evdev code → Mac virtual key code.
constexpr Pair kPairs[] = {
    {1, 53},    // Escape
    {2, 18},    {3, 19},   {4, 20},   {5, 21},   {6, 23},   {7, 22},   {8, 26},   {9, 28},   {10, 25},  {11, 29},
    {12, 27},   // Minus
    {13, 24},   // Equal
    {14, 51},   // Backspace
    {15, 48},   // Tab
    {16, 12},   {17, 13},  {18, 14},  {19, 15},  {20, 17},  {21, 16},  {22, 32},  {23, 34},  {24, 31},  {25, 35},
    {26, 33},   // BracketLeft
    {27, 30},   // BracketRight
    {28, 36},   // Enter
    {29, 59},   // left Control
    {30, 0},    {31, 1},   {32, 2},   {33, 3},   {34, 5},   {35, 4},   {36, 38},  {37, 40},  {38, 37},
    {39, 41},   // Semicolon
    {40, 39},   // Quote
    {41, 50},   // Backquote
    {42, 56},   // left Shift
    {43, 42},   // Backslash
    {44, 6},    {45, 7},   {46, 8},   {47, 9},   {48, 11},  {49, 45},  {50, 46},
    {51, 43},   // Comma
    {52, 47},   // Period
    {53, 44},   // Slash
    {54, 60},   // right Shift
    {55, 67},   // NumpadMultiply
    {56, 58},   // left Alt: Option
    {57, 49},   // Space
    {58, 57},   // Caps Lock
    {59, 122},  {60, 120}, {61, 99},  {62, 118}, {63, 96},  {64, 97},  {65, 98},  {66, 100}, {67, 101}, {68, 109},
    {70, 107},  // ScrollLock, which a Mac keyboard reports as F14
    {71, 89},   {72, 91},  {73, 92},  // Numpad7 8 9
    {74, 78},   // NumpadSubtract
    {75, 86},   {76, 87},  {77, 88},  // Numpad4 5 6
    {78, 69},   // NumpadAdd
    {79, 83},   {80, 84},  {81, 85},  {82, 82},  // Numpad1 2 3 0
    {83, 65},   // NumpadDecimal
    {87, 103},  {88, 111},  // F11 F12
    {96, 76},   // NumpadEnter
    {97, 62},   // right Control
    {98, 75},   // NumpadDivide
    {100, 61},  // right Alt: Option
    {102, 115}, {103, 126}, {104, 116}, {105, 123}, {106, 124}, {107, 119}, {108, 125}, {109, 121},
    {110, 114},  // Insert, the Mac's Help key
    {111, 117},  // Delete
    {119, 113},  // Pause, which a Mac keyboard reports as F15
    {125, 55},   // left Super: Command
    {126, 54},   // right Super: Command
    {183, 105}, {184, 107}, {185, 113}, {186, 106}, {187, 64}, {188, 79}, {189, 80}, {190, 90},  // F13-F20
};

constexpr unsigned kXOffset = 8;

}  // namespace

int macCodeOfX(unsigned xKeycode) {
  if (xKeycode < kXOffset) return -1;
  unsigned evdev = xKeycode - kXOffset;
  for (const auto& p : kPairs) {
    if (p.evdev == evdev) return static_cast<int>(p.mac);
  }
  return -1;
}

std::array<unsigned, 2> xCodesOfMac(uint32_t macCode) {
  std::array<unsigned, 2> codes{};
  size_t n = 0;
  for (const auto& p : kPairs) {
    if (p.mac == macCode && n < codes.size()) codes[n++] = p.evdev + kXOffset;
  }
  return codes;
}

uint64_t flagOfMacModifier(uint32_t macCode) {
  switch (macCode) {
    case 56:
    case 60:
      return kFlagShift;
    case 59:
    case 62:
      return kFlagControl;
    case 58:
    case 61:
      return kFlagOption;
    case 54:
    case 55:
      return kFlagCommand;
    case 57:
      return kFlagCapsLock;
    default:
      return 0;
  }
}

}  // namespace mv::native
