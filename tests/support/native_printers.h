// How gtest prints the native side's enums: by name, declared in their own
// namespace, where gtest finds them. Apart from printers.h because these
// headers bring GTK and GIO with them.
#pragma once

#include <ostream>

#include "native/console/appmenu.h"
#include "native/console/windowstate.h"
#include "native/keys/portalkeys.h"

namespace mv::native {

inline void PrintTo(MenuTarget v, std::ostream* os) {
  switch (v) {
    case MenuTarget::App: *os << "MenuTarget::App"; return;
    case MenuTarget::MainWeb: *os << "MenuTarget::MainWeb"; return;
    case MenuTarget::KeyWindow: *os << "MenuTarget::KeyWindow"; return;
    case MenuTarget::None: *os << "MenuTarget::None"; return;
  }
  *os << "MenuTarget(" << static_cast<int>(v) << ")";
}

inline void PrintTo(ActivationPolicy v, std::ostream* os) {
  switch (v) {
    case ActivationPolicy::Accessory: *os << "ActivationPolicy::Accessory"; return;
    case ActivationPolicy::Regular: *os << "ActivationPolicy::Regular"; return;
  }
  *os << "ActivationPolicy(" << static_cast<int>(v) << ")";
}

inline void PrintTo(PortalKeys::State v, std::ostream* os) {
  switch (v) {
    case PortalKeys::State::Idle: *os << "State::Idle"; return;
    case PortalKeys::State::Waiting: *os << "State::Waiting"; return;
    case PortalKeys::State::Bound: *os << "State::Bound"; return;
    case PortalKeys::State::Declined: *os << "State::Declined"; return;
    case PortalKeys::State::Unavailable: *os << "State::Unavailable"; return;
  }
  *os << "State(" << static_cast<int>(v) << ")";
}

}  // namespace mv::native
