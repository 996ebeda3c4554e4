#include "voicekey/voicetexts.h"

namespace mv {

const VoiceTexts& macVoiceTexts() {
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
  static const std::string noSuchKey = "Mirravel can't use that key on this computer — choose another one.";
  static const std::string bindItYourself =
      "You can bind it in your desktop's own keyboard settings instead: run “mirravel-desktop --voice down” when "
      "it's pressed and “mirravel-desktop --voice up” when it's released.";
  // The desktop lists the shortcut as “Hold to talk to Mirravel” (the
  // description the key source gives it).
  static const VoiceTexts desktop{
      noSuchKey,
      "Your desktop doesn't offer global shortcuts to apps, so the key can't work in every app. " + bindItYourself,
      "The shortcut has no key on your desktop: its request was turned down, or another app has the key. To use "
      "it, give “Hold to talk to Mirravel” a key in your desktop's keyboard shortcut settings.",
      "Waiting for you to confirm the shortcut in your desktop's dialog.",
      "Mirravel's shortcut key is off",
      "It has no key on your desktop: its request was turned down, or another app has the key. To use your "
      "shortcut key in every app: your desktop's keyboard shortcut settings → “Hold to talk to Mirravel” → choose "
      "a key.",
  };
  // X11 asks no permission: the notification is there for completeness and
  // says what would be true if the keyboard could not be watched.
  static const VoiceTexts x11{
      noSuchKey,
      "Mirravel couldn't watch the keyboard on this display — it needs an X server with XInput 2.1. " +
          bindItYourself,
      "",
      "",
      "Mirravel's shortcut key isn't working",
      "Mirravel can't watch the keyboard on this display. " + bindItYourself,
  };
  return throughDesktop ? desktop : x11;
}

}  // namespace mv
