// The bridge functions on a Wayland session (NativeKeys in module.cc),
// over one process-wide PortalKeys on the session bus, made on first use.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "faces/keyseam.h"
#include "native/keys/keytap.h"

namespace mv::native {

bool portalKeysTrusted(bool prompt);
// From the portal's last answer: Run bound, NotTrusted the person declined
// (or another application holds the key), Refused no global shortcuts,
// Waiting still asking the person.
KeySourceState portalKeysStart();
void portalOpenSettings();
void portalKeysGrab(uint32_t code, uint64_t flags, const char* trigger);
void portalSetGoKey(MvGoKeyFn callback);

// The command that opens the desktop's keyboard shortcut settings, for
// XDG_CURRENT_DESKTOP; empty when the desktop has none we know.
std::vector<std::string> shortcutSettingsCommand(const std::string& currentDesktop);

}  // namespace mv::native
