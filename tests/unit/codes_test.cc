#include <gtest/gtest.h>

#include <map>
#include <set>

#include "voicekey/codes.h"
#include "voicekey/hold.h"
#include "voicekey/trigger.h"

namespace mv::voicekey {
namespace {

TEST(VoiceKeyParse, Cases) {
  struct Case {
    const char* raw;
    std::optional<Key> want;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {"null", std::nullopt},
      {"[1]", std::nullopt},
      {"\"F5\"", std::nullopt},
      {"{\"code\":\"\"}", std::nullopt},
      {"{\"ctrl\":true}", std::nullopt},
      {"{\"code\":5}", std::nullopt},
      {"{\"code\":\"Space\",\"ctrl\":\"yes\"}", std::nullopt},
      {"{\"code\":\"F5\"", std::nullopt},
      {"{\"code\":\"F5\"}", Key{"F5"}},
      {"{\"code\":\"Space\",\"ctrl\":true,\"alt\":false,\"shift\":true,\"meta\":true,\"label\":\"x\"}",
       Key{"Space", true, false, true, true}},
      {"{\"code\":\"KeyA\",\"ctrl\":null}", Key{"KeyA"}},
      {"{\"code\":\"space\"}", Key{"space"}},  // unknown names are the table's business
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    auto got = Parse(c.raw);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(got->Code, c.want->Code);
      EXPECT_EQ(got->Ctrl, c.want->Ctrl);
      EXPECT_EQ(got->Alt, c.want->Alt);
      EXPECT_EQ(got->Shift, c.want->Shift);
      EXPECT_EQ(got->Meta, c.want->Meta);
    }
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
  ASSERT_EQ(want.size(), 100u);
  EXPECT_EQ(keyCodesEnd() - keyCodesBegin(), 100);
  for (const auto& [name, code] : want) {
    SCOPED_TRACE(name);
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
  for (uint32_t code = 0; code < 256; ++code) {
    auto it = names.find(code);
    EXPECT_EQ(Modifier(code), it == names.end() ? "" : it->second) << code;
  }
  EXPECT_EQ(ModsOf(0), (Mods{}));
  EXPECT_EQ(ModsOf(0x20000), (Mods{false, false, true, false}));
  EXPECT_EQ(ModsOf(0x40000), (Mods{true, false, false, false}));
  EXPECT_EQ(ModsOf(0x80000), (Mods{false, true, false, false}));
  EXPECT_EQ(ModsOf(0x100000), (Mods{false, false, false, true}));
  EXPECT_EQ(ModsOf(~0x1E0000ull), (Mods{}));  // other bits are ignored
  EXPECT_EQ(ModsOf(0x1E0000 | 0x100), (Mods{true, true, true, true}));
}

// One event of a sequence and what OnKey must answer.
struct Step {
  const char* what;
  uint32_t code;
  bool down;
  const char* modifier;
  bool ctrl, alt, shift, meta;
  KeyResult want;
};

void play(Hold& hold, const std::vector<Step>& steps) {
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    EXPECT_EQ(hold.OnKey(s.code, s.down, s.modifier, s.ctrl, s.alt, s.shift, s.meta), s.want);
  }
}

constexpr uint32_t kSpace = 49, kF5 = 96, kKeyA = 0, kCtrl = 59, kShift = 56;

TEST(VoiceKeyHold, CtrlSpaceSequences) {
  Hold hold;
  EXPECT_EQ(hold.OnKey(kSpace, true, "", true, false, false, false), (KeyResult{false, kNothing}));  // nothing watched
  hold.Set(Key{"Space", true}, kSpace);
  play(hold, {
                 {"space alone", kSpace, true, "", false, false, false, false, {false, kNothing}},
                 {"space with ctrl+shift", kSpace, true, "", true, false, true, false, {false, kNothing}},
                 {"space up, not held", kSpace, false, "", false, false, false, false, {false, kNothing}},
                 {"ctrl down", kCtrl, true, "ctrl", true, false, false, false, {false, kNothing}},
                 {"space down with ctrl", kSpace, true, "", true, false, false, false, {true, kStart}},
                 {"repeat", kSpace, true, "", true, false, false, false, {true, kNothing}},
                 {"repeat without ctrl", kSpace, true, "", false, false, false, false, {true, kNothing}},
                 {"another key down", kKeyA, true, "", true, false, false, false, {false, kNothing}},
                 {"another key up", kKeyA, false, "", true, false, false, false, {false, kNothing}},
                 {"shift pressed", kShift, true, "shift", true, false, true, false, {false, kNothing}},
                 {"shift released", kShift, false, "shift", true, false, false, false, {false, kNothing}},
                 {"space up", kSpace, false, "", true, false, false, false, {true, kStop}},
                 {"space down again", kSpace, true, "", true, false, false, false, {true, kStart}},
                 {"ctrl released first", kCtrl, false, "ctrl", false, false, false, false, {false, kStop}},
                 {"space up after", kSpace, false, "", false, false, false, false, {false, kNothing}},
             });
  EXPECT_FALSE(hold.held());
}

TEST(VoiceKeyHold, F5WithoutModifiers) {
  Hold hold;
  hold.Set(Key{"F5"}, kF5);
  play(hold, {
                 {"F5 with shift", kF5, true, "", false, false, true, false, {false, kNothing}},
                 {"F5 down", kF5, true, "", false, false, false, false, {true, kStart}},
                 {"shift pressed", kShift, true, "shift", false, false, true, false, {false, kNothing}},
                 {"shift released", kShift, false, "shift", false, false, false, false, {false, kNothing}},
                 {"another key released", kKeyA, false, "", false, false, false, false, {false, kNothing}},
                 {"F5 up", kF5, false, "", false, false, false, false, {true, kStop}},
             });
}

TEST(VoiceKeyHold, SetAndSame) {
  Hold hold;
  EXPECT_TRUE(hold.Same(std::nullopt));
  EXPECT_FALSE(hold.Same(Key{"F5"}));
  EXPECT_FALSE(hold.Set(Key{"F5"}, kF5));
  EXPECT_FALSE(hold.Same(std::nullopt));
  EXPECT_TRUE(hold.Same(Key{"F5"}));
  EXPECT_FALSE(hold.Same(Key{"F5", true}));
  EXPECT_FALSE(hold.Same(Key{"F6"}));
  hold.OnKey(kF5, true, "", false, false, false, false);
  ASSERT_TRUE(hold.held());
  EXPECT_TRUE(hold.Set(Key{"Space", true}, kSpace));  // was held
  EXPECT_FALSE(hold.held());
  EXPECT_EQ(hold.OnKey(kF5, false, "", false, false, false, false), (KeyResult{false, kNothing}));
  EXPECT_FALSE(hold.Set(std::nullopt, 0));
  EXPECT_TRUE(hold.Same(std::nullopt));
}

// The desktop's shortcut text (XDG shortcut format) of a key.
TEST(VoiceKeyTrigger, KeysAsDesktopShortcuts) {
  struct Case {
    Key key;
    const char* want;
  };
  const Case cases[] = {
      {{"Space", true}, "CTRL+space"},
      {{"KeyM", true, true, true, true}, "CTRL+ALT+SHIFT+LOGO+m"},
      {{"F5"}, "F5"},
      {{"F20", false, false, false, true}, "LOGO+F20"},
      {{"Digit7", false, true}, "ALT+7"},
      {{"Numpad4"}, "KP_4"},
      {{"NumpadEnter"}, "KP_Enter"},
      {{"Backquote", true}, "CTRL+grave"},
      {{"ArrowUp"}, "Up"},
      {{"PageDown"}, "Page_Down"},
      {{"ScrollLock"}, "Scroll_Lock"},  // the same Mac code as F14, told apart by its name
      {{"F14"}, "F14"},
      {{"Quote", false, false, true}, "SHIFT+apostrophe"},
      {{"Fn"}, ""},
      {{"space", true}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key.Code);
    EXPECT_EQ(DesktopTrigger(c.key), c.want);
  }
  // Every key of the table has a shortcut text.
  for (const KeyCode* k = keyCodesBegin(); k != keyCodesEnd(); ++k) {
    EXPECT_NE(DesktopTrigger(Key{std::string(k->name)}), "") << k->name;
  }
}

}  // namespace
}  // namespace mv::voicekey
