/*
 * Pins down how a voice key written as JSON is read, and how key names, key codes and modifier
 * flags map to each other. Parse gives a Key or nothing and checks the shape only; whether the
 * name exists is settled by Code, which returns a code and a found flag. Modifier and ModsOf go
 * the other way, from a key code or a word of flag bits to ctrl, alt, shift and meta.
 */
#include "voicekey/codes.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "support/printers.h"

namespace mv::voicekey {
namespace {

TEST(VoiceKeyParse, Cases) {
  struct Case {
    const char* raw;
    std::optional<Key> want;
  };
  // The values after the name in Key are ctrl, alt, shift and meta, in that order. A modifier that
  // is null counts as not given, one of another type rejects the whole text, and an extra field
  // such as label is ignored.
  const Case cases[] = {
      {.raw = "", .want = std::nullopt},
      {.raw = "null", .want = std::nullopt},
      {.raw = "[1]", .want = std::nullopt},
      {.raw = "\"F5\"", .want = std::nullopt},
      {.raw = "{\"code\":\"\"}", .want = std::nullopt},
      {.raw = "{\"ctrl\":true}", .want = std::nullopt},
      {.raw = "{\"code\":5}", .want = std::nullopt},
      {.raw = "{\"code\":\"Space\",\"ctrl\":\"yes\"}", .want = std::nullopt},
      {.raw = "{\"code\":\"F5\"", .want = std::nullopt},
      {.raw = "{\"code\":\"F5\"}", .want = Key{"F5"}},
      {.raw = "{\"code\":\"Space\",\"ctrl\":true,\"alt\":false,\"shift\":true,\"meta\":true,\"label\":\"x\"}",
       .want = Key{"Space", true, false, true, true}},
      {.raw = "{\"code\":\"KeyA\",\"ctrl\":null}", .want = Key{"KeyA"}},
      {.raw = "{\"code\":\"space\"}", .want = Key{"space"}},  // unknown names are the table's business
  };
  // A failed ASSERT ends its row, not the rows after it.
  auto check = [&](const auto& c) {
    auto got = Parse(c.raw);
    // Once the two agree, a value in got means one in want too, so both can be read below.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(got->Code, c.want->Code);
      EXPECT_EQ(got->Ctrl, c.want->Ctrl);
      EXPECT_EQ(got->Alt, c.want->Alt);
      EXPECT_EQ(got->Shift, c.want->Shift);
      EXPECT_EQ(got->Meta, c.want->Meta);
    }
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    check(c);
  }
}

TEST(VoiceKeyCodes, TheWholeTable) {
  // name → code, as the Mac keyboard's virtual key codes.
  const std::map<std::string, uint32_t> want = {
      {"KeyA", 0}, {"KeyS", 1}, {"KeyD", 2}, {"KeyF", 3}, {"KeyH", 4}, {"KeyG", 5}, {"KeyZ", 6}, {"KeyX", 7},
      {"KeyC", 8}, {"KeyV", 9}, {"KeyB", 11}, {"KeyQ", 12}, {"KeyW", 13}, {"KeyE", 14}, {"KeyR", 15},
      {"KeyY", 16}, {"KeyT", 17}, {"KeyO", 31}, {"KeyU", 32}, {"KeyI", 34}, {"KeyP", 35}, {"KeyL", 37},
      {"KeyJ", 38}, {"KeyK", 40}, {"KeyN", 45}, {"KeyM", 46}, {"Digit1", 18}, {"Digit2", 19}, {"Digit3", 20},
      {"Digit4", 21}, {"Digit6", 22}, {"Digit5", 23}, {"Digit9", 25}, {"Digit7", 26}, {"Digit8", 28},
      {"Digit0", 29}, {"Equal", 24}, {"Minus", 27}, {"BracketRight", 30}, {"BracketLeft", 33}, {"Quote", 39},
      {"Semicolon", 41}, {"Backslash", 42}, {"Comma", 43}, {"Slash", 44}, {"Period", 47}, {"Backquote", 50},
      {"Enter", 36}, {"Tab", 48}, {"Space", 49}, {"Backspace", 51}, {"Escape", 53}, {"NumpadDecimal", 65},
      {"NumpadMultiply", 67}, {"NumpadAdd", 69}, {"NumpadDivide", 75}, {"NumpadEnter", 76},
      {"NumpadSubtract", 78}, {"Numpad0", 82}, {"Numpad1", 83}, {"Numpad2", 84}, {"Numpad3", 85},
      {"Numpad4", 86}, {"Numpad5", 87}, {"Numpad6", 88}, {"Numpad7", 89}, {"Numpad8", 91}, {"Numpad9", 92},
      {"F1", 122}, {"F2", 120}, {"F3", 99}, {"F4", 118}, {"F5", 96}, {"F6", 97}, {"F7", 98}, {"F8", 100},
      {"F9", 101}, {"F10", 109}, {"F11", 103}, {"F12", 111}, {"F13", 105}, {"F14", 107}, {"F15", 113},
      {"F16", 106}, {"F17", 64}, {"F18", 79}, {"F19", 80}, {"F20", 90}, {"ScrollLock", 107}, {"Pause", 113},
      {"Insert", 114}, {"Home", 115}, {"PageUp", 116}, {"Delete", 117}, {"End", 119}, {"PageDown", 121},
      {"ArrowLeft", 123}, {"ArrowRight", 124}, {"ArrowDown", 125}, {"ArrowUp", 126},
  };
  // A name listed twice would collapse into one map entry and make this count fall short.
  ASSERT_EQ(want.size(), 100u);
  // The same count in the table, with each listed name found below, leaves no room for an entry
  // the list doesn't have.
  EXPECT_EQ(keyCodesEnd() - keyCodesBegin(), 100);
  for (const auto& [name, code] : want) {
    SCOPED_TRACE(name);
    // KeyA has code 0, so the code alone can't tell found from absent and the flag is compared
    // with it. Codes aren't unique either: F14 and ScrollLock share 107.
    EXPECT_EQ(Code(name), std::make_pair(code, true));
  }
  for (const char* absent : {"ShiftLeft", "ControlRight", "MetaLeft", "AltLeft", "CapsLock", "Fn", "space",
                             "keya", "F21", ""}) {
    EXPECT_FALSE(Code(absent).second) << absent;
  }
}

TEST(VoiceKeyCodes, ModifiersAndFlags) {
  const std::map<uint32_t, std::string_view> names = {{54, "meta"}, {55, "meta"}, {56, "shift"}, {60, "shift"},
                                                      {58, "alt"},  {61, "alt"},  {59, "ctrl"},  {62, "ctrl"}};
  // Walking all of 0 to 255 also checks the codes that must give an empty name, such as 57 between
  // shift at 56 and alt at 58.
  for (uint32_t code = 0; code < 256; ++code) {
    auto it = names.find(code);
    EXPECT_EQ(Modifier(code), it == names.end() ? "" : it->second) << code;
  }
  EXPECT_EQ(ModsOf(0), (Mods{}));
  // The bits run shift, ctrl, alt, meta from the lowest, while the fields of Mods run ctrl, alt,
  // shift, meta. So 0x20000 sets the third field, and the four bits together make 0x1E0000.
  EXPECT_EQ(ModsOf(0x20000), (Mods{false, false, true, false}));
  EXPECT_EQ(ModsOf(0x40000), (Mods{true, false, false, false}));
  EXPECT_EQ(ModsOf(0x80000), (Mods{false, true, false, false}));
  EXPECT_EQ(ModsOf(0x100000), (Mods{false, false, false, true}));
  EXPECT_EQ(ModsOf(~0x1E0000ull), (Mods{}));  // other bits are ignored
  EXPECT_EQ(ModsOf(0x1E0000 | 0x100), (Mods{true, true, true, true}));
}

}  // namespace
}  // namespace mv::voicekey
