// The hold-to-talk key as the hub stores it, and the names and codes of
// the Mac keyboard that the key tap speaks in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace mv::voicekey {

// The chosen combination: one ordinary key plus modifiers.
struct Key {
  std::string Code;  // a name of keyCodes, compared exactly
  bool Ctrl = false;
  bool Alt = false;
  bool Shift = false;
  bool Meta = false;
};

// The key from the hub's raw JSON; nullopt for "", null, a text that is
// not an object, or a key without a name.
std::optional<Key> Parse(std::string_view raw);

// The Mac key code of a key name, and whether the name is in the table.
std::pair<uint32_t, bool> Code(std::string_view name);

// "ctrl", "alt", "shift" or "meta" for a modifier's key code, else "".
std::string_view Modifier(uint32_t code);

struct Mods {
  bool ctrl = false, alt = false, shift = false, meta = false;
  bool operator==(const Mods&) const = default;
};

// The four modifier bits of an event's flag word.
Mods ModsOf(uint64_t flags);

// Every (name, code) pair of the table, for tests and tools.
struct KeyCode {
  std::string_view name;
  uint32_t code;
};
const KeyCode* keyCodesBegin();
const KeyCode* keyCodesEnd();

}  // namespace mv::voicekey
