// The hold state machine: turns the stream of key events into start and
// stop actions and says which events to swallow. The caller holds the one
// lock that guards the process's Hold; nothing here allocates or waits.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "voicekey/codes.h"

namespace mv::voicekey {

enum Action : int { kNothing = 0, kStart = 1, kStop = 2 };

struct KeyResult {
  bool swallow = false;
  int action = kNothing;
  bool operator==(const KeyResult&) const = default;
};

class Hold {
 public:
  // Watches key (nullopt: nothing) with its code; clears held and returns
  // whether it was held, so the caller can end a running hold.
  bool Set(std::optional<Key> key, uint32_t code);

  // Both none, or both set with the same name and the same four modifiers.
  bool Same(const std::optional<Key>& key) const;

  // One key event: its Mac key code, whether it (or the modifier) went down,
  // the modifier's name ("" for an ordinary key), and the modifiers down.
  KeyResult OnKey(uint32_t code, bool down, std::string_view modifier, bool ctrl, bool alt, bool shift,
                  bool meta);

  bool held() const { return held_; }
  const std::optional<Key>& key() const { return key_; }
  uint32_t code() const { return code_; }

 private:
  bool exact(bool ctrl, bool alt, bool shift, bool meta) const;
  bool isRequired(std::string_view modifier) const;

  std::optional<Key> key_;
  uint32_t code_ = 0;
  bool held_ = false;
};

}  // namespace mv::voicekey
