// How gtest prints the logic's enums and the values that carry them: by
// name, so a failed comparison says which value it got ("PrivateFolder::Made",
// not "4-byte object <01-00 00-00>"). Each PrintTo is declared in its enum's
// own namespace, where gtest finds it. A test file that compares one of these
// includes this header; the native side's are in native_printers.h.
#pragma once

#include <ostream>

#include "base/folders.h"
#include "base/netio.h"
#include "faces/keyseam.h"
#include "native/console/bridgerules.h"
#include "voicekey/hold.h"

namespace mv {

inline void PrintTo(PrivateFolder v, std::ostream* os) {
  switch (v) {
    case PrivateFolder::Failed: *os << "PrivateFolder::Failed"; return;
    case PrivateFolder::Made: *os << "PrivateFolder::Made"; return;
    case PrivateFolder::Narrowed: *os << "PrivateFolder::Narrowed"; return;
  }
  *os << "PrivateFolder(" << static_cast<int>(v) << ")";
}

inline void PrintTo(Ready r, std::ostream* os) {
  switch (r) {
    case Ready::Yes: *os << "Ready::Yes"; return;
    case Ready::Late: *os << "Ready::Late"; return;
    case Ready::Stopped: *os << "Ready::Stopped"; return;
    case Ready::Failed: *os << "Ready::Failed"; return;
  }
  *os << "Ready(" << static_cast<int>(r) << ")";
}

inline void PrintTo(KeyKind kind, std::ostream* os) {
  switch (kind) {
    case KeyKind::Up:
      *os << "KeyKind::Up";
      return;
    case KeyKind::Down:
      *os << "KeyKind::Down";
      return;
    case KeyKind::Modifiers:
      *os << "KeyKind::Modifiers";
      return;
  }
  *os << "KeyKind(" << static_cast<int32_t>(kind) << ")";
}

inline void PrintTo(KeySourceState state, std::ostream* os) {
  switch (state) {
    case KeySourceState::Run:
      *os << "KeySourceState::Run";
      return;
    case KeySourceState::NotTrusted:
      *os << "KeySourceState::NotTrusted";
      return;
    case KeySourceState::Refused:
      *os << "KeySourceState::Refused";
      return;
    case KeySourceState::Waiting:
      *os << "KeySourceState::Waiting";
      return;
  }
  *os << "KeySourceState(" << static_cast<int32_t>(state) << ")";
}

}  // namespace mv

namespace mv::voicekey {

// KeyResult carries its action as an int, so the name is looked up here.
inline const char* actionName(int action) {
  switch (action) {
    case kNothing: return "kNothing";
    case kStart: return "kStart";
    case kStop: return "kStop";
  }
  return nullptr;
}

inline void PrintTo(Action v, std::ostream* os) {
  const char* name = actionName(v);
  if (name) {
    *os << name;
  } else {
    *os << "Action(" << static_cast<int>(v) << ")";
  }
}

inline void PrintTo(const KeyResult& r, std::ostream* os) {
  *os << "{swallow: " << (r.swallow ? "true" : "false") << ", action: ";
  const char* name = actionName(r.action);
  if (name) {
    *os << name;
  } else {
    *os << r.action;
  }
  *os << "}";
}

inline void PrintTo(const Mods& m, std::ostream* os) {
  auto b = [](bool v) { return v ? "true" : "false"; };
  *os << "{ctrl: " << b(m.ctrl) << ", alt: " << b(m.alt) << ", shift: " << b(m.shift) << ", meta: " << b(m.meta)
      << "}";
}

}  // namespace mv::voicekey

namespace mv::native {

inline void PrintTo(BridgeAction::Kind v, std::ostream* os) {
  switch (v) {
    case BridgeAction::Kind::None: *os << "Kind::None"; return;
    case BridgeAction::Kind::Open: *os << "Kind::Open"; return;
    case BridgeAction::Kind::Notify: *os << "Kind::Notify"; return;
  }
  *os << "Kind(" << static_cast<int>(v) << ")";
}

}  // namespace mv::native
