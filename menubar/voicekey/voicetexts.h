// What the voice watcher tells the hub and the person about the shortcut
// key. Each platform says what is true there; the face is chosen once at
// start, with the key source.
#pragma once

#include <string>

namespace mv {

struct VoiceTexts {
  std::string noSuchKey;         // "unavailable": the key's name is not in the key table
  std::string refused;           // "unavailable": the key source cannot run here
  std::string needsPermission;   // "needs-permission": the detail
  std::string waiting;           // "needs-permission": the desktop is still asking the person
  std::string permissionTitle;   // the notification, shown once per run
  std::string permissionMessage;
};

const VoiceTexts& macVoiceTexts();

// throughDesktop: the key comes from the desktop's global shortcuts (a
// Wayland session) rather than from watching the X server's keyboard.
const VoiceTexts& linuxVoiceTexts(bool throughDesktop);

}  // namespace mv
