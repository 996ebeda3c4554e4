/*
 * Translates between the hub's description of a key, the web's key names and the Mac's key codes
 * and flag bits. Parse reads the hub's JSON into a Key without checking its name against the
 * table; Code does that lookup as a separate step, so a caller can tell a missing key from an
 * unknown one. Modifier and ModsOf serve the other direction, naming what an incoming event
 * carries. Nothing here keeps state.
 */
#include "voicekey/codes.h"

#include <nlohmann/json.hpp>
#include "base/jsonfields.h"
#include "faces/keyseam.h"

namespace mv::voicekey {

namespace {

// Key names (the web's KeyboardEvent "code" values) to Mac virtual key codes.
constexpr KeyCode keyCodes[] = {
    // letters
    {"KeyA", 0}, {"KeyS", 1}, {"KeyD", 2}, {"KeyF", 3}, {"KeyH", 4}, {"KeyG", 5}, {"KeyZ", 6},
    {"KeyX", 7}, {"KeyC", 8}, {"KeyV", 9}, {"KeyB", 11}, {"KeyQ", 12}, {"KeyW", 13}, {"KeyE", 14},
    {"KeyR", 15}, {"KeyY", 16}, {"KeyT", 17}, {"KeyO", 31}, {"KeyU", 32}, {"KeyI", 34}, {"KeyP", 35},
    {"KeyL", 37}, {"KeyJ", 38}, {"KeyK", 40}, {"KeyN", 45}, {"KeyM", 46},
    // digits
    {"Digit1", 18}, {"Digit2", 19}, {"Digit3", 20}, {"Digit4", 21}, {"Digit6", 22}, {"Digit5", 23},
    {"Digit9", 25}, {"Digit7", 26}, {"Digit8", 28}, {"Digit0", 29},
    // punctuation
    {"Equal", 24}, {"Minus", 27}, {"BracketRight", 30}, {"BracketLeft", 33}, {"Quote", 39},
    {"Semicolon", 41}, {"Backslash", 42}, {"Comma", 43}, {"Slash", 44}, {"Period", 47}, {"Backquote", 50},
    // editing
    {"Enter", 36}, {"Tab", 48}, {"Space", 49}, {"Backspace", 51}, {"Escape", 53},
    // numeric keypad
    {"NumpadDecimal", 65}, {"NumpadMultiply", 67}, {"NumpadAdd", 69}, {"NumpadDivide", 75},
    {"NumpadEnter", 76}, {"NumpadSubtract", 78}, {"Numpad0", 82}, {"Numpad1", 83}, {"Numpad2", 84},
    {"Numpad3", 85}, {"Numpad4", 86}, {"Numpad5", 87}, {"Numpad6", 88}, {"Numpad7", 89}, {"Numpad8", 91},
    {"Numpad9", 92},
    // function keys
    {"F1", 122}, {"F2", 120}, {"F3", 99}, {"F4", 118}, {"F5", 96}, {"F6", 97}, {"F7", 98}, {"F8", 100},
    {"F9", 101}, {"F10", 109}, {"F11", 103}, {"F12", 111}, {"F13", 105}, {"F14", 107}, {"F15", 113},
    {"F16", 106}, {"F17", 64}, {"F18", 79}, {"F19", 80}, {"F20", 90},
    // navigation; a Mac keyboard reports ScrollLock and Pause as F14 and F15,
    // and Insert is its Help key
    {"ScrollLock", 107}, {"Pause", 113}, {"Insert", 114}, {"Home", 115}, {"PageUp", 116}, {"Delete", 117},
    {"End", 119}, {"PageDown", 121}, {"ArrowLeft", 123}, {"ArrowRight", 124}, {"ArrowDown", 125},
    {"ArrowUp", 126},
};
// Catches an entry dropped or added by accident; change the number together with the table. Names
// are unique but codes are not: 107 is both F14 and ScrollLock.
static_assert(std::size(keyCodes) == 100);

}  // namespace

const KeyCode* keyCodesBegin() { return std::begin(keyCodes); }
const KeyCode* keyCodesEnd() { return std::end(keyCodes); }

std::optional<Key> Parse(std::string_view raw) {
  if (raw.empty() || raw == "null") return std::nullopt;
  // The false turns exceptions off, so malformed text comes back as a discarded value.
  auto value = nlohmann::json::parse(raw, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  Key key;
  if (!readMember(value, "code", key.Code) || !readMember(value, "ctrl", key.Ctrl) ||
      !readMember(value, "alt", key.Alt) || !readMember(value, "shift", key.Shift) ||
      !readMember(value, "meta", key.Meta))
    return std::nullopt;
  // Code starts out empty, so this also covers an object that never filled it.
  if (key.Code.empty()) return std::nullopt;
  return key;
}

// The bool is needed because 0 is a real code: "KeyA" gives {0, true}, an unknown name {0, false}.
// Names must match exactly, including case.
std::pair<uint32_t, bool> Code(std::string_view name) {
  for (const auto& entry : keyCodes) {
    if (entry.name == name) return {entry.code, true};
  }
  return {0, false};
}

// Each modifier has two codes, so 56 and 60 both give "shift" and either key counts.
std::string_view Modifier(uint32_t code) {
  switch (code) {
    case 54:
    case 55:
      return "meta";
    case 56:
    case 60:
      return "shift";
    case 58:
    case 61:
      return "alt";
    case 59:
    case 62:
      return "ctrl";
    default:
      return "";
  }
}

// The values are positional and must follow the order of Mods: ctrl, alt, shift, meta. Other bits
// in flags are ignored.
Mods ModsOf(uint64_t flags) {
  return Mods{(flags & kFlagControl) != 0, (flags & kFlagOption) != 0, (flags & kFlagShift) != 0,
              (flags & kFlagCommand) != 0};
}

}  // namespace mv::voicekey
