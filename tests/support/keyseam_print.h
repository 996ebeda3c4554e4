// The key seam's values by name in a failed expectation.
#pragma once

#include <ostream>

#include "faces/keyseam.h"

namespace mv {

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
