// The platform's faces, chosen once at start from the operating system.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/localsock.h"
#include "core/app.h"
#include "faces/dialogs.h"
#include "faces/facetexts.h"
#include "faces/statusitem.h"
#include "faces/windowcontrol.h"
#include "prompts/clipcode.h"
#include "voicekey/voicekeys.h"

namespace mv {

struct Platform {
  std::unique_ptr<StatusItem> statusItem;  // owns the main thread's run loop
  std::unique_ptr<WindowControl> window;
  std::unique_ptr<LocalControl> local;
  KeyBridge keys;
  Face face = Face::Mac;  // whose words the menu, dialogs, notifications and window speak
  const VoiceTexts* voiceTexts = &macVoiceTexts();  // what the voice watcher says, on this platform
  // The page's script runner (creates the window hidden when needed).
  std::function<void(const std::string& script)> inPage;
  std::unique_ptr<Dialogs> dialogs;
  std::unique_ptr<Opener> opener;
  std::unique_ptr<Clipboard> clipboard;
  std::string hubRestartHelp;  // the terminal command that restarts the hub, for the help page

  const FaceTexts& texts() const { return faceTexts(face); }
};

// The faces every launch may need; cheap to make.
Platform makePlatform(App& app);

// Loads the native side (GTK) and fills in the status item; only the running
// instance does this.
void loadNativeSide(App& app, Platform& platform);

}  // namespace mv
