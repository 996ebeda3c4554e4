/*
 * Holds the fixed wording for the shortcut key's states and its notification, one table for macOS
 * and two for Linux, chosen by whether the key comes through the desktop or from the X server. The
 * tables are built on a function's first call and live until the process ends, so callers may keep
 * the reference.
 */
#include "voicetexts.h"

namespace mv {

const VoiceTexts& macVoiceTexts() {
  // Filled by position, so the strings must stay in the order of VoiceTexts' members; the two
  // empty ones are needsPermission and waiting.
  static const VoiceTexts texts{
      "A Mac keyboard has no such key — choose another one.",
      "macOS refused to let Mirravel watch the keyboard — check Privacy & Security → Accessibility (switch "
      "Mirravel off and on), then quit and start Mirravel again.",
      "",
      "",
      "Mirravel needs your permission once",
      "To use your shortcut key in every app: System Settings → Privacy & Security → Accessibility → switch on "
      "Mirravel.",
  };
  return texts;
}

const VoiceTexts& linuxVoiceTexts(bool throughDesktop) {
  // Declared before the tables that copy them: function statics are initialised in the order
  // control reaches them.
  static const std::string noSuchKey = "Mirravel can't use that key on this computer — choose another one.";
  static const std::string title = "Mirravel's shortcut key needs your OK";
  static const VoiceTexts desktop{
      noSuchKey,
      "Your desktop doesn't offer global shortcuts to apps, so the key can't work in every app. You can bind it "
      "in your desktop's own keyboard settings instead: run “mirravel-desktop --voice down” when it's pressed "
      "and “mirravel-desktop --voice up” when it's released.",
      "You turned down your desktop's request for the shortcut. To use it, choose a key for Mirravel in your "
      "desktop's keyboard shortcut settings.",
      "Waiting for you to confirm the shortcut in your desktop's dialog.",
      title,
      "To use your shortcut key in every app, choose a key for Mirravel in your desktop's keyboard shortcut "
      "settings.",
  };
  static const VoiceTexts x11{
      noSuchKey,
      "Mirravel couldn't watch the keyboard on this display — it needs an X server with XInput 2.1. You can bind "
      "the key in your desktop's own keyboard settings instead: run “mirravel-desktop --voice down” when it's "
      "pressed and “mirravel-desktop --voice up” when it's released.",
      "",
      "",
      title,
      "To use your shortcut key in every app, choose a key for Mirravel in your desktop's keyboard shortcut "
      "settings.",
  };
  return throughDesktop ? desktop : x11;
}

}  // namespace mv
