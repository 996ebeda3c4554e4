// KDE's shortcut daemon (org.kde.kglobalaccel). KDE's portal names the key
// we asked for even when another application holds it and it stored ours
// without one; the daemon knows whether the key is active. Where there is
// no daemon, or it does not know our action, the portal's word stands.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>
#include <vector>

#include "native/keys/dbuscalls.h"

namespace mv::native {

// How the check reaches the bus: then hears the reply, or null after an
// error, a time-out or a reply of another shape.
using DaemonCall = std::function<void(const MethodCall& call, std::function<void(GVariant* reply)> then)>;

// Where KDE's portal files our shortcut: under the application id the
// frontend took, or else after the session's token (Plasma 6 as
// "token_TOKEN", Plasma 5 as the token alone).
std::vector<std::string> kdeComponents(const std::string& sessionPath, bool appIdTaken);

// Asks the daemon about our action under each component in turn, up to
// the first that knows it; done hears whether its key is active.
void checkKdeKey(std::vector<std::string> components, DaemonCall call, std::function<void(bool active)> done);

}  // namespace mv::native
