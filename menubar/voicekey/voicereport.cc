/*
 * Turns the outcome of one poll into the state and detail sent to the hub. The step is judged
 * first, because started means something only once the key source was asked.
 */
#include "voicekey/voicereport.h"

#include "voicekey/voicekeys.h"

namespace mv {

VoiceReport voiceReport(KeyStep step, KeySourceState started, const VoiceTexts& texts) {
  if (step == KeyStep::None) return {"off", ""};
  if (step == KeyStep::NoSuchKey) return {"unavailable", texts.noSuchKey};
  switch (started) {
    case KeySourceState::Run:
      return {"ok", ""};
    case KeySourceState::NotTrusted:
      return {"needs-permission", texts.needsPermission};
    case KeySourceState::Waiting:
      // Same state as NotTrusted with another detail; VoiceWatcher::report compares both, so a
      // move between the two is still sent.
      return {"needs-permission", texts.waiting};
    case KeySourceState::Refused:
    default:
      return {"unavailable", texts.refused};
  }
}

}  // namespace mv
