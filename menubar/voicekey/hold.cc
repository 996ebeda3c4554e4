/*
 * Decides for each key event whether it starts or stops the hold and whether other programs should
 * still get it. Set chooses the watched key, and OnKey moves held_ between its two states.
 */
#include "voicekey/hold.h"

#include <utility>

namespace mv::voicekey {

bool Hold::Set(std::optional<Key> key, uint32_t code) {
  bool wasHeld = held_;
  key_ = std::move(key);
  code_ = code;
  held_ = false;
  return wasHeld;
}

bool Hold::Same(const std::optional<Key>& key) const {
  if (!key_ || !key) return !key_ && !key;
  return key_->Code == key->Code && key_->Ctrl == key->Ctrl && key_->Alt == key->Alt &&
         key_->Shift == key->Shift && key_->Meta == key->Meta;
}

// Reads key_ unchecked, as isRequired does; OnKey returns early when no key is set. An extra
// modifier counts as a mismatch, so Ctrl+Shift+Space does not start a hold set to Ctrl+Space.
bool Hold::exact(bool ctrl, bool alt, bool shift, bool meta) const {
  return ctrl == key_->Ctrl && alt == key_->Alt && shift == key_->Shift && meta == key_->Meta;
}

bool Hold::isRequired(std::string_view modifier) const {
  return (modifier == "ctrl" && key_->Ctrl) || (modifier == "alt" && key_->Alt) ||
         (modifier == "shift" && key_->Shift) || (modifier == "meta" && key_->Meta);
}

KeyResult Hold::OnKey(uint32_t code, bool down, std::string_view modifier, bool ctrl, bool alt, bool shift,
                      bool meta) {
  if (!key_) return {false, kNothing};

  if (modifier.empty() && code == code_) {
    // Tested before the modifiers, so a repeat stays swallowed even if another modifier was added
    // during the hold.
    if (down && held_) return {true, kNothing};  // auto-repeat while held
    if (down && exact(ctrl, alt, shift, meta)) {
      held_ = true;
      return {true, kStart};
    }
    if (down) return {false, kNothing};
    // The modifiers do not matter on release. Without a hold the release passes through, just as
    // the press that started none did.
    if (held_) {
      held_ = false;
      return {true, kStop};
    }
    return {false, kNothing};
  }

  // A modifier change or another key: only letting go of a required
  // modifier ends the hold, and that event still reaches the others.
  if (down || !held_ || modifier.empty()) return {false, kNothing};
  if (isRequired(modifier)) {
    held_ = false;
    return {false, kStop};
  }
  return {false, kNothing};
}

}  // namespace mv::voicekey
