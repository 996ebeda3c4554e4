// Start-up: the single-instance lock and the first-run pairing watcher.
#pragma once

#include <string>

#include "base/folders.h"
#include "base/netio.h"
#include "core/app.h"
#include "faces/windowcontrol.h"

namespace mv {

std::string pairingMarker(const Folders& f);

// True when this process may run as the companion. The lock, "menubar.lock"
// in the run folder, is kept in lockFile for the life of the process.
bool takeLock(const Folders& f, UniqueFd& lockFile);

// One pass of the first-run pairing watcher.
void checkPairing(App& app, WindowControl& window);

}  // namespace mv
