// What the logic and the native key source say to each other. The two
// compile apart and meet through C function pointers (mvGoKey, the
// NativeKeys table), so every type here has a fixed width: an enum crosses
// as the int32_t it is. The standard library only: both sides include it.
#pragma once

#include <cstdint>

namespace mv {

// What one key event is (mvGoKey's kind).
enum class KeyKind : int32_t {
  Up = 0,
  Down = 1,
  Modifiers = 2,  // a modifier went down or up: the flags say which are down now
};

// What the key source's start answers.
enum class KeySourceState : int32_t {
  Run = 0,         // it runs (now or already)
  NotTrusted = 1,  // the person has not let it watch the keyboard
  Refused = 2,     // the display or the desktop cannot give us the key
  Waiting = 3,     // the desktop is still asking the person
};

// The key source's callback: whether to swallow the event. Runs on the key
// source's thread and must return quickly.
using GoKeyFn = bool (*)(uint32_t code, KeyKind kind, bool autorepeat, uint64_t flags);

// The code of no key: a grab of it swallows nothing.
inline constexpr uint32_t kNoKey = 0xFFFFFFFF;

// Quartz's event flag bits for the modifiers that are down, which both
// sides speak whatever the platform.
inline constexpr uint64_t kFlagCapsLock = 0x10000;
inline constexpr uint64_t kFlagShift = 0x20000;
inline constexpr uint64_t kFlagControl = 0x40000;
inline constexpr uint64_t kFlagOption = 0x80000;
inline constexpr uint64_t kFlagCommand = 0x100000;

}  // namespace mv
